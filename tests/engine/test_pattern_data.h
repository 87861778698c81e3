#ifndef VARNEL_TESTS_ENGINE_TEST_PATTERN_DATA_H
#define VARNEL_TESTS_ENGINE_TEST_PATTERN_DATA_H

// Small in-memory data sets for the pattern tests.

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "data/genotype_data.h"
#include "data/haplotype_data.h"
#include "engine/haplo_pattern.h"
#include "engine/pattern_miner.h"

using HaplotypePair = std::pair<AlleleVector, AlleleVector>;

// One genotype per pair of haplotypes; every haplotype has the marker count of the first.
inline GenotypeData makeGenotypeData(const std::vector<HaplotypePair>& rows) {
    GenotypeData data;
    data.setMarkerCount(rows.empty() ? 0 : static_cast<int>(rows[0].first.size()));
    data.setGenotypeCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Haplotype first, second;
        first.alleles = rows[i].first;
        second.alleles = rows[i].second;
        data.genotypes[i].setId("g" + std::to_string(i));
        data.genotypes[i].setHaplotypes(first, second);
    }
    data.updateAlleleFrequencies();
    return data;
}

// Alleles 1 to alleleCount drawn uniformly, each missing with the given probability.
inline GenotypeData randomGenotypeData(unsigned seed, int genotypes, int markers, int alleleCount,
                                       double missing) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> allele(1, alleleCount);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<HaplotypePair> rows(genotypes);
    for (HaplotypePair& row : rows)
        for (AlleleVector* h : {&row.first, &row.second})
            for (int m = 0; m < markers; ++m)
                h->push_back(unit(random) < missing ? MissingAllele : allele(random));
    return makeGenotypeData(rows);
}

inline HaplotypeData makeSamples(const std::vector<std::pair<AlleleVector, double>>& haplotypes) {
    HaplotypeData samples;
    for (const auto& entry : haplotypes) {
        Haplotype h;
        h.alleles = entry.first;
        h.weight = entry.second;
        samples.addHaplotype(h);
    }
    samples.updateTotalWeight();
    return samples;
}

// The haplotypes of a data set as samples, each with a random weight from 0.1 to 1.0.
inline HaplotypeData randomlyWeightedSamples(const GenotypeData& source, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> weight(0.1, 1.0);
    std::vector<std::pair<AlleleVector, double>> haplotypes;
    for (const Genotype& g : source.genotypes)
        for (const Haplotype& h : g.haplotypes) haplotypes.push_back({h.alleles, weight(random)});
    return makeSamples(haplotypes);
}

// A miner attached to a data set and a sampled set, as its resolver would attach it.
struct MinerFixture {
    GenotypeData data;
    HaplotypeData samples;
    PatternMiner miner;

    explicit MinerFixture(GenotypeData d, HaplotypeData s = HaplotypeData())
        : data(std::move(d)), samples(std::move(s)) {
        miner.data = &data;
        miner.samples = &samples;
    }
};

// "start:a b c"
inline std::string describe(const HaploPattern& p) {
    std::string text = std::to_string(p.start) + ":";
    for (std::size_t i = 0; i < p.alleles.size(); ++i)
        text += (i ? " " : "") + std::to_string(p.alleles[i]);
    return text;
}

// The same for every pattern, in list order.
inline std::vector<std::string> describe(const std::vector<HaploPattern*>& patterns) {
    std::vector<std::string> out;
    for (const HaploPattern* p : patterns) out.push_back(describe(*p));
    return out;
}

#endif
