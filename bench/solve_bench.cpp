// Whole solve runs on generated mosaic data at several sizes, with the engine's default options
// (sample size 10, one iteration, "min-freq-abs" 1.5, pattern lengths 1 to 30, chain order 1):
// the time of the first pattern search and of the resolution of every genotype, the peak memory
// after each of the two, and the lattice nodes and phase states made per genotype. Every size
// runs in a fresh child process, since the node pools never give memory back and the peak of a
// process never falls.
//
//     solve_bench                      the default table of sizes, models "MV" and "MC"
//     solve_bench MODEL GENOTYPES MARKERS [...]   the given runs, three arguments each

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/mosaic_data.h"
#include "data/phasing_comparison.h"
#include "engine/inference_engine.h"
#include "support/log.h"
#include "support/timers.h"

namespace {

struct Run {
    std::string model;
    int genotypes;
    int markers;
};

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void setDefaults(InferenceEngine& engine, const std::string& model) {
    engine.minFreqAbs = 1.5;
    engine.minPatternLen = 1;
    engine.maxPatternLen = 30;
    engine.mcOrder = 1;
    engine.maxIteration = 1;
    engine.sampleSize = 10;
    engine.finalSampleSize = 1;
    engine.setModel(model);
}

// Switch error of the result against the true haplotypes, over the genotypes' known markers.
double switchErrorAgainst(const GenotypeData& truth, const GenotypeData& result) {
    int switches = 0, positions = 0;
    for (int i = 0; i < truth.numGenotypes; ++i) {
        const Genotype& t = truth.genotypes[i];
        const Genotype& r = result.genotypes[i];
        int previous = -1; // orientation of the last heterozygous marker
        for (int m = 0; m < truth.numMarkers; ++m) {
            if (!t.isHeterozygous(m) || !r.isHeterozygous(m)) continue;
            const int orientation = t.haplotypes[0].alleles[m] == r.haplotypes[0].alleles[m];
            if (previous >= 0) {
                ++positions;
                if (orientation != previous) ++switches;
            }
            previous = orientation;
        }
    }
    return positions ? static_cast<double>(switches) / positions : 0.0;
}

// One measurement; prints one table row.
void measure(const Run& run) {
    MosaicParameters parameters;
    parameters.genotypes = run.genotypes;
    parameters.markers = run.markers;
    GenotypeData truth;
    const GenotypeData input = makeMosaicGenotypes(parameters, &truth);
    const double dataMegabytes = peakMegabytes();

    InferenceEngine engine;
    setDefaults(engine, run.model);
    GenotypeData result;
    const auto start = std::chrono::steady_clock::now();
    engine.resolve(input, result);
    const double total = secondsSince(start);
    const double mining = timers[1].elapsedSeconds;

    std::printf("%-3s %6d %7d %9zu %9.3f %9.3f %9.3f %9.1f %9.1f %8.4f\n", run.model.c_str(),
                run.genotypes, run.markers, engine.patterns().size(), mining, total - mining, total,
                dataMegabytes, peakMegabytes(), switchErrorAgainst(truth, result));
    // Lattice size: nodes and phase states made per genotype, and the blocks the arenas took.
    std::printf("    per genotype: %.0f nodes, %.0f states; arenas %.1f MB nodes, %.1f MB states\n",
                static_cast<double>(HaplPair::pool.allocations()) / run.genotypes,
                static_cast<double>(PhaseState::pool.allocations()) / run.genotypes,
                HaplPair::pool.blockBytes() / 1048576.0, PhaseState::pool.blockBytes() / 1048576.0);
    std::fflush(stdout);
}

// The peak memory after mining alone is measured by a run that stops after the search.
double miningPeak(const Run& run) {
    MosaicParameters parameters;
    parameters.genotypes = run.genotypes;
    parameters.markers = run.markers;
    const GenotypeData input = makeMosaicGenotypes(parameters);
    InferenceEngine engine;
    setDefaults(engine, run.model);
    engine.maxIteration = 0;
    GenotypeData result;
    engine.resolve(input, result);
    return peakMegabytes();
}

// Runs f in a child process; false when the child failed.
template <class F>
bool inChild(F f) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        f();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Run> defaultRuns() {
    std::vector<Run> runs;
    for (const char* model : {"MV", "MC"}) {
        for (int genotypes : {100, 300, 1000, 2000}) runs.push_back({model, genotypes, 1000});
        for (int markers : {100, 5000, 20000}) runs.push_back({model, 300, markers});
    }
    return runs;
}

} // namespace

int main(int argc, char** argv) {
    setDebugLevel(1); // errors only: no progress or report lines
    std::vector<Run> runs;
    if (argc == 1) {
        runs = defaultRuns();
    } else if ((argc - 1) % 3 == 0) {
        for (int i = 1; i + 2 < argc; i += 3)
            runs.push_back({argv[i], std::atoi(argv[i + 1]), std::atoi(argv[i + 2])});
    } else {
        std::fprintf(stderr, "Usage: solve_bench [MODEL GENOTYPES MARKERS]...\n");
        return 1;
    }

    std::printf("%-3s %6s %7s %9s %9s %9s %9s %9s %9s %8s\n", "mod", "genos", "markers", "patterns",
                "mine_s", "resolve_s", "total_s", "data_MB", "peak_MB", "switch");
    for (const Run& run : runs) {
        if (!inChild([&] { measure(run); }))
            std::printf("%s %d %d failed\n", run.model.c_str(), run.genotypes, run.markers);
        inChild([&] { std::printf("    peak after mining alone: %.1f MB\n", miningPeak(run)); });
    }
    return 0;
}
