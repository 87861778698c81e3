/*
 * Maintains a genotype's haplotype names, its heterozygous and missing counts and its phase, and
 * tests pattern runs against both haplotypes. setHaplotypes recounts through updateCounts, so code
 * that changes alleles directly has to call updateCounts itself to keep the counts right.
 */
#include "data/genotype.h"

#include <algorithm>
#include <cstdlib>

#include "support/log.h"
#include "support/strings.h"

void Genotype::setId(const std::string& newId) {
    id = newId;
    replaceAll(id, " ", "_");
    haplotypes[0].name = id;
    haplotypes[1].name = id;
}

void Genotype::setHaplotypes(const Haplotype& first, const Haplotype& second) {
    haplotypes[0] = first;
    haplotypes[1] = second;
    std::string name = id;
    replaceAll(name, " ", "_");
    haplotypes[0].name = name;
    haplotypes[1].name = name;
    pairWeight = 1.0;
    pairProbability = 1.0;
    likelihood = 1.0;
    phased = false;
    updateCounts();
}

void Genotype::updateCounts() {
    numHeterozygous = numMissingMarkers = numMissingAlleles = 0;
    const AlleleVector& first = haplotypes[0].alleles;
    const AlleleVector& second = haplotypes[1].alleles;
    for (size_t m = 0; m < first.size(); ++m) {
        int a = first[m], b = second[m];
        // A marker such as (1,-1) counts one missing marker and one missing allele, but no
        // heterozygous marker.
        if (a >= 0 && b >= 0 && a != b) ++numHeterozygous;
        if (a < 0 || b < 0) ++numMissingMarkers;
        numMissingAlleles += (a < 0) + (b < 0);
    }
}

namespace {

// rand() here reaches 2147483647; its low 15 bits give the 0 to 32767 the flip needs.
int randomUpTo32767() { return std::rand() & 0x7fff; }

} // namespace

void Genotype::randomizePhase() {
    AlleleVector& first = haplotypes[0].alleles;
    AlleleVector& second = haplotypes[1].alleles;
    for (size_t m = 0; m < first.size(); ++m) {
        int r = randomUpTo32767();
        // The values 0 to 16383 swap: 16384 of the 32768 values, so one half.
        if (2 * r < 32767) std::swap(first[m], second[m]);
    }
    phased = false;
}

bool Genotype::matchesSegment(const AlleleVector& pattern, int genotypeStart, int patternStart,
                              int length) const {
    const AlleleVector& first = haplotypes[0].alleles;
    // The sums are taken in long long so that start plus length cannot wrap in int.
    if (static_cast<long long>(first.size()) < static_cast<long long>(genotypeStart) + length ||
        static_cast<long long>(pattern.size()) < static_cast<long long>(patternStart) + length)
        return false;
    if (length <= 0) return true;
    const int* a = first.data() + genotypeStart;
    const int* b = haplotypes[1].alleles.data() + genotypeStart;
    const int* p = pattern.data() + patternStart;
    for (int t = 0; t < length; ++t) {
        // Each marker may fit either haplotype on its own, since some phase can put the pattern
        // allele on either; e.g. pattern allele 1 fits genotype (2,1).
        if (!missingMatchesAny(a[t], p[t]) && !missingMatchesAny(b[t], p[t])) return false;
    }
    return true;
}
