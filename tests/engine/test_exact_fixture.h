#ifndef VARNEL_TESTS_ENGINE_TEST_EXACT_FIXTURE_H
#define VARNEL_TESTS_ENGINE_TEST_EXACT_FIXTURE_H

// A resolver on its own data set, for the exact estimate and the adjustment.

#include <string>
#include <utility>
#include <vector>

#include "engine/exact_estimate.h"
#include "engine/haplotype_resolver.h"
#include "test_pattern_data.h"

struct ExactFixture {
    GenotypeData data;
    HaplotypeResolver resolver;

    explicit ExactFixture(GenotypeData d) : data(std::move(d)) { resolver.setData(&data); }

    PatternMiner& miner() { return resolver.miner; }

    // Resolves every genotype once, as an iteration does, so that each keeps its probability.
    void resolveAll() {
        Genotype out;
        std::vector<Genotype> candidates;
        for (Genotype& g : data.genotypes) {
            resolver.resolveGenotype(g, out, candidates, 1);
            g.likelihood = out.likelihood;
        }
    }
};

// Patterns owned for the length of a test.
struct OwnedList {
    std::vector<HaploPattern*> list;
    OwnedList() = default;
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() { deletePatterns(list); }

    HaploPattern* add(const GenotypeData& data, int start, const AlleleVector& alleles) {
        HaploPattern* p = new HaploPattern(&data, start);
        for (int a : alleles) p->extendFrom(*p, a);
        list.push_back(p);
        return p;
    }
    void copyAll(const std::vector<HaploPattern*>& patterns) {
        for (const HaploPattern* p : patterns) list.push_back(new HaploPattern(*p));
    }
};

#endif
