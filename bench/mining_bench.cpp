// Pattern mining on generated mosaic data at several sizes: the time of one whole search
// (growth and indexing) and the peak memory of a process that generates the data and mines it
// once (measured in a fresh process per size, since the node pools never give memory back).
//
// The whole set runs for about five minutes; the largest size (2,000 genotypes, 5,000 markers)
// needs about 9 GB in each of two processes, one after the other; pick sizes with
// --benchmark_filter.
//
//     mining_bench [benchmark options]
//     mining_bench --measure genotypes|samples N M   (one measurement, used by the benchmarks)
//
// Measured (one search at defaults from the genotypes; peak of the measuring process, data
// included; wall times on a machine loaded about twice over, so indicative only):
//
//     size          patterns   before: wall / peak    104-byte: wall / peak   72-byte: peak
//     100 x 1000       312 k        0.29 s / 110 MB       0.28 s /  48 MB          35 MB
//     500 x 1000     1.48 M         1.9 s  / 473 MB       1.7 s  / 196 MB         146 MB
//     2000 x 1000    5.79 M        19.6 s  / 1.9 GB        19 s  / 737 MB         557 MB
//     300 x 20000   18.0 M           -                      54 s  / 2.28 GB        1.73 GB
//
// Instructions (callgrind) of the search on the real cases at defaults: chr20 300 x 1000 (691 k
// patterns) growth 3.31 G -> 1.64 G, indexing 2.22 G -> 0.19 G; chr22 169 x 638 (446 k) growth
// 1.53 G -> 0.76 G, indexing 1.31 G -> 0.13 G. What changed: patterns are 104-byte records
// (alleles one byte each in place up to 32, two successors in place; before: 96 bytes plus an
// allele vector and a successor vector on the heap, about 220 bytes), a search from length 1 links
// successors through suffixes instead of walking a tree of every pattern (the tree keeps only
// the patterns the lattice's first row looks up), and candidates with their occurrence lists
// are reused. Then the records went to 72 bytes (alleles packed in 1 to 8 bits each, 8 bytes in
// place; the end marker computed; the successor count in the tag bits of the first successor):
// about 72 bytes per pattern plus the list's 8. What remains of the growth is mostly the split of
// each parent's occurrences among its children.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/mosaic_data.h"
#include "engine/pattern_miner.h"

namespace {

constexpr int SampleCopies = 10;     // the engine's default sample size
constexpr int MaxPatternLength = 30; // the default of "max-pattern-len"

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

// The default relative minimum frequency: "min-freq-abs" 1.5 over 2 x genotypes.
double defaultMinFrequency(int genotypes) { return 1.5 / (2.0 * genotypes); }

struct Mining {
    GenotypeData data;
    HaplotypeData samples;
    PatternMiner miner;

    Mining(int genotypes, int markers, bool fromSamples) {
        MosaicParameters p;
        p.genotypes = genotypes;
        p.markers = markers;
        GenotypeData truth;
        data = makeMosaicGenotypes(p, fromSamples ? &truth : nullptr);
        if (fromSamples) samples = makeMosaicSamples(truth, SampleCopies);
        miner.data = &data;
        miner.samples = &samples;
    }

    void search() {
        miner.searchByFrequency(defaultMinFrequency(data.numGenotypes), 1, MaxPatternLength);
    }
};

int measure(const char* mode, int genotypes, int markers) {
    Mining mining(genotypes, markers, std::strcmp(mode, "samples") == 0);
    double dataPeak = peakMegabytes();
    mining.search();
    std::printf("%f %f %zu\n", dataPeak, peakMegabytes(), mining.miner.patterns.size());
    return 0;
}

struct Measurement {
    double dataMegabytes = 0.0;
    double peakMegabytes = 0.0;
};

Measurement measureInFreshProcess(const char* mode, int genotypes, int markers) {
    Measurement m;
    std::string command = "/proc/" + std::to_string(getpid()) + "/exe --measure " + mode + " " +
                          std::to_string(genotypes) + " " + std::to_string(markers);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return m;
    std::size_t patterns = 0;
    if (std::fscanf(pipe, "%lf %lf %zu", &m.dataMegabytes, &m.peakMegabytes, &patterns) != 3)
        m = Measurement();
    pclose(pipe);
    return m;
}

void mine(benchmark::State& state, const char* mode) {
    const int genotypes = static_cast<int>(state.range(0));
    const int markers = static_cast<int>(state.range(1));
    Measurement memory = measureInFreshProcess(mode, genotypes, markers);
    Mining mining(genotypes, markers, std::strcmp(mode, "samples") == 0);
    for (auto _ : state) mining.search();
    state.counters["patterns"] = static_cast<double>(mining.miner.patterns.size());
    state.counters["data_MB"] = memory.dataMegabytes;
    state.counters["peak_MB"] = memory.peakMegabytes;
    state.counters["mining_MB"] = memory.peakMegabytes - memory.dataMegabytes;
}

void mineGenotypes(benchmark::State& state) { mine(state, "genotypes"); }
void mineSamples(benchmark::State& state) { mine(state, "samples"); }

BENCHMARK(mineGenotypes)
    ->ArgNames({"genotypes", "markers"})
    ->Args({100, 100})
    ->Args({100, 1000})
    ->Args({100, 5000})
    ->Args({500, 100})
    ->Args({500, 1000})
    ->Args({500, 5000})
    ->Args({2000, 100})
    ->Args({2000, 1000})
    ->Args({2000, 5000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

// From sampled haplotypes (ten pairs per genotype), as every search after the first.
BENCHMARK(mineSamples)
    ->ArgNames({"genotypes", "markers"})
    ->Args({100, 100})
    ->Args({100, 1000})
    ->Args({500, 1000})
    ->Args({2000, 1000})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
