// The work between two iterations on generated mosaic data: the re-search from the sampled
// haplotypes that the engine runs by default, against the exact adjustment of option
// "exact-estimate" and one exact estimate on its own (copies of the current patterns, one
// resolution of every genotype). For scale, one iteration's resolution of every genotype.
// Engine defaults: "min-freq-abs" 1.5, pattern lengths 1 to 30, sample size 10.
//
//     exact_bench [benchmark options]

#include <benchmark/benchmark.h>

#include <vector>

#include "bench/mosaic_data.h"
#include "engine/haplotype_resolver.h"

namespace {

constexpr int SampleSize = 10;
constexpr int MaxPatternLength = 30;

// A resolver after its first search and one iteration: patterns mined from the genotypes,
// every genotype resolved (its probability kept) and the sampled haplotypes filled.
struct AfterIteration {
    GenotypeData data;
    HaplotypeResolver resolver;
    std::vector<Genotype> candidates;
    Genotype out;

    AfterIteration(int genotypes, int markers) {
        MosaicParameters p;
        p.genotypes = genotypes;
        p.markers = markers;
        data = makeMosaicGenotypes(p);
        resolver.setData(&data);
        search();
        iterate();
    }

    void search() {
        resolver.miner.searchByFrequency(1.5 / (2.0 * data.numGenotypes), 1, MaxPatternLength);
    }

    void iterate() {
        resolver.samples.setHaplotypeCount(0);
        for (Genotype& g : data.genotypes) {
            const double sum = resolver.resolveGenotype(g, out, candidates, SampleSize);
            for (Genotype& c : candidates) {
                c.haplotypes[0].weight = c.haplotypes[1].weight = c.pairProbability / sum;
                resolver.samples.addHaplotype(c.haplotypes[0]);
                resolver.samples.addHaplotype(c.haplotypes[1]);
            }
            g.likelihood = out.likelihood;
        }
        resolver.samples.updateTotalWeight();
    }
};

void setCounters(benchmark::State& state, const AfterIteration& run) {
    state.counters["patterns"] = static_cast<double>(run.resolver.miner.patterns.size());
}

// The default way between iterations.
void reSearch(benchmark::State& state) {
    AfterIteration run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) run.search();
    setCounters(state, run);
}

// Each pass starts from the same re-searched set, so that every adjustment does the same work.
void exactAdjustment(benchmark::State& state) {
    AfterIteration run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run.search();
        before = run.resolver.miner.patterns.size();
        state.ResumeTiming();
        run.resolver.miner.adjustPatterns();
    }
    state.counters["patterns_before"] = static_cast<double>(before);
    setCounters(state, run);
}

void exactEstimate(benchmark::State& state) {
    AfterIteration run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<HaploPattern*> copies;
    for (const HaploPattern* p : run.resolver.miner.patterns)
        copies.push_back(new HaploPattern(*p));
    for (auto _ : state) run.resolver.estimatePatternFrequencies(copies);
    deletePatterns(copies);
    setCounters(state, run);
}

void iteration(benchmark::State& state) {
    AfterIteration run(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) run.iterate();
    setCounters(state, run);
}

#define EXACT_SIZES(name)                    \
    BENCHMARK(name)                          \
        ->ArgNames({"genotypes", "markers"}) \
        ->Args({100, 100})                   \
        ->Args({100, 1000})                  \
        ->Args({500, 1000})                  \
        ->Unit(benchmark::kMillisecond)      \
        ->MinTime(0.5)

EXACT_SIZES(reSearch);
EXACT_SIZES(exactAdjustment);
EXACT_SIZES(exactEstimate);
EXACT_SIZES(iteration);

} // namespace

BENCHMARK_MAIN();
