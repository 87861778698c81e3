#include "engine/haplo_pattern.h"

#include "data/haplotype.h"

NodePool<HaploPattern> HaploPattern::pool;

HaploPattern::HaploPattern(const GenotypeData* data, int start)
    : data(data), start(start), end(start) {}

bool HaploPattern::matchesGenotype(const Genotype& genotype) const {
    return genotype.matchesSegment(alleles, start, 0, length());
}

int HaploPattern::alleleIndex(int position) const {
    int allele = alleles[position];
    if (allele < 0) return -1;
    return data->alleleIndex(start + position, allele);
}

std::string& HaploPattern::toText(std::string& buffer, bool pad) const {
    buffer.clear();
    if (pad)
        for (int m = 0; m < start; ++m) buffer += "-1 ";
    Haplotype run;
    run.alleles = alleles;
    std::string text;
    buffer += run.formatAlleles(text);
    if (pad && data)
        for (int m = end; m < data->numMarkers; ++m) buffer += "-1 ";
    return buffer;
}

void HaploPattern::setSuccessor(unsigned j, HaploPattern* pattern) {
    successors.resize(static_cast<std::size_t>(j) + 1, nullptr);
    successors[j] = pattern;
}

HaploPattern& HaploPattern::extendFrom(const HaploPattern& other, int allele) {
    start = other.start;
    end = other.end;
    frequency = other.frequency;
    if (&other != this) {
        // Exact capacity: patterns are many and never grow after their making.
        alleles.clear();
        alleles.reserve(other.alleles.size() + 1);
        alleles.insert(alleles.end(), other.alleles.begin(), other.alleles.end());
    }
    alleles.push_back(allele);
    ++end;
    return *this;
}

void deletePatterns(std::vector<HaploPattern*>& patterns) {
    for (HaploPattern* pattern : patterns) delete pattern;
    patterns.clear();
}
