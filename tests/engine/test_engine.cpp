/*
 * Tests InferenceEngine: its construction values, model names, how an absolute minimum frequency
 * replaces the relative one, the static loop rules keepsIteration and continuesAfter, and runs of
 * resolve over zero to several iterations. Console runs a callable with stdout and stderr captured
 * at debug level 4, and count tallies occurrences of a string. Most run tests therefore judge the
 * engine by how many progress lines it prints, such as one "Switch Error" line per iteration.
 * defaults keeps runs small and short.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/inference_engine.h"
#include "support/log.h"
#include "test_pattern_data.h"

namespace {

// The previous log-likelihood handed to the loop rules before any iteration has produced one.
const double Lowest = std::numeric_limits<double>::lowest();

// Output of the engine at the default log level of a run.
struct Console {
    std::string out, err;
    template <class F>
    explicit Console(F run) {
        // The caller's level is restored after the run, so later tests do not inherit level 4.
        const int level = debugLevel;
        setDebugLevel(4);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run();
        out = testing::internal::GetCapturedStdout();
        err = testing::internal::GetCapturedStderr();
        setDebugLevel(level);
    }
};

int count(const std::string& text, const std::string& part) {
    int n = 0;
    // Each search resumes one character after the last hit, so overlapping occurrences are counted
    // too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void defaults(InferenceEngine& engine) {
    engine.maxPatternLen = 30;
    engine.maxIteration = 1;
    engine.sampleSize = 10;
}

TEST(EngineDeathTest, UnknownModel) {
    InferenceEngine engine;
    EXPECT_EQ(engine.modelName, "MV");
    for (const char* name : {"MV", "MC", "MA"}) {
        engine.setModel(name);
        EXPECT_EQ(engine.modelName, name);
    }
    // Names are case-sensitive: lower-case "mv" exits with code 1.
    EXPECT_EXIT(engine.setModel("mv"), testing::ExitedWithCode(1), "^ERROR: Unknown model mv!\n$");
}

TEST(EngineTest, ConstructionValues) {
    InferenceEngine e;
    EXPECT_EQ(e.minFreqRel, -1.0);
    EXPECT_EQ(e.numPatterns, -1);
    EXPECT_EQ(e.minPatternLen, 1);
    EXPECT_EQ(e.maxPatternLen, -1);
    EXPECT_EQ(e.mcOrder, 1);
    EXPECT_EQ(e.maxIteration, -1);
    EXPECT_EQ(e.minIteration, -1);
    EXPECT_EQ(e.sampleSize, 1);
    EXPECT_EQ(e.maxSampleSize, 1);
    EXPECT_EQ(e.finalSampleSize, 1);
    EXPECT_FALSE(e.exactEstimate);
}

// randomGenotypeData here gives 100 genotypes, so 200 haplotypes: an absolute 1.5 becomes 1.5 /
// 200 = 0.0075, overriding the relative 0.3. An absolute 0 or -1 leaves the relative value as set.
TEST(EngineTest, AbsoluteMinimumFrequencyReplacesRelative) {
    GenotypeData data = randomGenotypeData(3, 100, 4, 2, 0.0);
    struct Case {
        double absolute, relative, expected;
    } cases[] = {{1.5, 0.3, 0.0075}, {0.0, 0.05, 0.05}, {-1.0, 0.05, 0.05}};
    for (const Case& c : cases) {
        InferenceEngine engine;
        engine.minFreqAbs = c.absolute;
        engine.minFreqRel = c.relative;
        engine.setData(&data);
        Console console([&] { engine.searchPatterns(); });
        EXPECT_DOUBLE_EQ(engine.minFreqRel, c.expected) << c.absolute;
    }
    InferenceEngine chain;
    chain.setModel("MC");
    chain.mcOrder = 2;
    chain.setData(&data);
    Console console([&] { chain.searchPatterns(); });
    // With model "MC" and order 2, every pattern spans order + 1 = 3 markers.
    for (const HaploPattern* p : chain.patterns()) EXPECT_EQ(p->length(), 3);
}

// continuesAfter stops once the iteration reaches the maximum (1 of 1), and otherwise by the
// relative gain. From -200 to -199.99 the gain is 0.01 / 200 = 0.00005, which stops. To -199 it is
// 1 / 200 = 0.005, which goes on.
TEST(EngineTest, LoopRules) {
    // First iteration: always kept, and the gain over the lowest double goes on.
    EXPECT_TRUE(InferenceEngine::keepsIteration(-200.0, Lowest));
    EXPECT_TRUE(InferenceEngine::continuesAfter(1, 5, -200.0, Lowest));
    EXPECT_FALSE(InferenceEngine::continuesAfter(1, 1, -200.0, Lowest));
    // Gain 0.00005: kept, then stop.
    EXPECT_TRUE(InferenceEngine::keepsIteration(-199.99, -200.0));
    EXPECT_FALSE(InferenceEngine::continuesAfter(2, 5, -199.99, -200.0));
    EXPECT_TRUE(InferenceEngine::continuesAfter(2, 5, -199.0, -200.0));
    // Worse: the previous result stays and the loop ends.
    EXPECT_FALSE(InferenceEngine::keepsIteration(-200.5, -200.0));
    EXPECT_FALSE(InferenceEngine::continuesAfter(2, 5, -200.5, -200.0));
    // An unresolvable genotype or a not-a-number.
    const double inf = std::numeric_limits<double>::infinity();
    // Minus infinity and NaN are never kept, even against the lowest double.
    EXPECT_FALSE(InferenceEngine::keepsIteration(-inf, Lowest));
    EXPECT_FALSE(InferenceEngine::keepsIteration(std::nan(""), Lowest));
    EXPECT_FALSE(InferenceEngine::continuesAfter(1, 5, std::nan(""), Lowest));
}

// With no iteration, patterns are searched once but no genotype is resolved, and the result
// repeats the input's haplotypes.
TEST(EngineTest, NoIterationGivesTheInput) {
    GenotypeData input = randomGenotypeData(5, 10, 6, 2, 0.1);
    InferenceEngine engine;
    defaults(engine);
    engine.maxIteration = 0;
    GenotypeData result;
    Console console([&] { engine.resolve(input, result); });
    EXPECT_EQ(console.out, "\nRunning Varnel engine MV ...\n");
    EXPECT_EQ(count(console.err, "Found haplotype patterns"), 1);
    EXPECT_EQ(count(console.err, "Resolving"), 0);
    ASSERT_EQ(result.numGenotypes, 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(result.genotypes[i].haplotypes[0].alleles,
                  input.genotypes[i].haplotypes[0].alleles);
    EXPECT_FALSE(engine.patterns().empty());
}

TEST(EngineTest, OneIterationResolvesEveryGenotypeAndSamplesTheCandidates) {
    GenotypeData input = randomGenotypeData(6, 12, 8, 2, 0.05);
    // The space in the id becomes an underscore in both the id and the haplotype name.
    input.genotypes[3].setId("two words");
    InferenceEngine engine;
    defaults(engine);
    GenotypeData result;
    Console console([&] { engine.resolve(input, result); });
    EXPECT_EQ(count(console.out, "  Switch Error = "), 1);
    EXPECT_EQ(count(console.err, "Resolving Genotype["), 12);
    EXPECT_EQ(count(console.err, "WARNING"), 0);

    const GenotypeData& working = engine.workingData();
    EXPECT_EQ(working.numGenotypes, 12);
    // Patterns point at the engine's working copy, not at the caller's input.
    for (const HaploPattern* p : engine.patterns()) EXPECT_EQ(p->data, &working);
    EXPECT_EQ(result.genotypes[3].id, "two_words");
    EXPECT_EQ(result.genotypes[3].haplotypes[1].name, "two_words");

    // No search follows the only iteration, so it samples nothing; a pass that may be followed
    // by one gives every genotype's candidates, weighing 1.0 together.
    EXPECT_EQ(engine.samples.numHaplotypes, 0);
    EXPECT_TRUE(engine.samples.haplotypes.empty());
    // resolveAll runs on copies, so working and result keep the values checked below.
    GenotypeData workingCopy = working, again = result;
    engine.resolveAll(workingCopy, again);
    EXPECT_EQ(engine.samples.numHaplotypes % 2, 0);
    EXPECT_GE(engine.samples.numHaplotypes, 2 * 12);
    // Twelve genotypes give a total weight of 24, i.e. 2 per genotype, spread over an even number
    // of at least 24 sampled haplotypes.
    EXPECT_NEAR(engine.samples.totalWeight, 2 * 12, 1e-9);
    double logLikelihood = 0.0;
    for (int i = 0; i < 12; ++i) {
        const Genotype& g = result.genotypes[i];
        EXPECT_GT(g.likelihood, 0.0);
        EXPECT_EQ(working.genotypes[i].likelihood, g.likelihood);
        EXPECT_TRUE(g.matchesSegment(input.genotypes[i].haplotypes[0].alleles, 0, 0, 8));
        logLikelihood += std::log(g.likelihood);
    }
    // LL is the sum of the logs of the genotype likelihoods; only the first six characters are
    // compared, e.g. -45.123456 becomes "-45.12".
    EXPECT_NE(console.out.find("LL = " + std::to_string(logLikelihood).substr(0, 6)),
              std::string::npos);
}

TEST(EngineTest, UnresolvableGenotypesWarnAndKeepTheInput) {
    // Allele 9 of marker 2 came in after the allele tables were made: no pattern carries it,
    // so neither genotype can be linked across that marker.
    GenotypeData input =
        makeGenotypeData({{{1, 2, 1, 1}, {2, 2, 1, 1}}, {{1, 1, 2, 2}, {2, 1, 1, 1}}});
    // Allele 9 is set after makeGenotypeData has built the allele tables.
    input.genotypes[0].haplotypes[0].alleles[2] = 9;
    input.genotypes[1].haplotypes[1].alleles[2] = 9;
    InferenceEngine engine;
    defaults(engine);
    engine.maxIteration = 3;
    GenotypeData result;
    Console console([&] { engine.resolve(input, result); });
    EXPECT_EQ(count(console.err, "WARNING: Unable to resolve Genotype[0]: g0!\n"), 1);
    EXPECT_EQ(count(console.err, "WARNING: Unable to resolve Genotype[1]: g1!\n"), 1);
    EXPECT_EQ(count(console.out, "  Switch Error = "), 1);
    // keepsIteration rejects minus infinity, so the loop ends after one iteration despite
    // maxIteration 3, and nothing is sampled.
    EXPECT_NE(console.out.find("LL = -inf"), std::string::npos);
    EXPECT_EQ(engine.samples.numHaplotypes, 0);
    EXPECT_EQ(result.genotypes[0].haplotypes[0].alleles, (AlleleVector{1, 2, 9, 1}));
    EXPECT_EQ(result.genotypes[0].likelihood, 1.0); // the input's, as the reader set it
}

TEST(EngineTest, IterationsStopWithinTheMaximum) {
    GenotypeData input = randomGenotypeData(8, 20, 10, 2, 0.05);
    InferenceEngine engine;
    defaults(engine);
    engine.maxIteration = 4;
    GenotypeData result;
    Console console([&] { engine.resolve(input, result); });
    // Every iteration searches patterns anew, so the "Found" lines match the iteration count.
    const int iterations = count(console.out, "  Switch Error = ");
    EXPECT_GE(iterations, 1);
    EXPECT_LE(iterations, 4);
    EXPECT_EQ(count(console.err, "Found haplotype patterns"), iterations);
}

TEST(EngineTest, LongMarkerRunsKeepFiniteLikelihoodAndWeights) {
    // With 20000 markers, a product of per-marker probabilities would lie far below the smallest
    // double; the printed LL and the sample weights must stay finite.
    GenotypeData input = randomGenotypeData(13, 4, 20000, 2, 0.01);
    InferenceEngine engine;
    defaults(engine);
    engine.setModel("MC");
    GenotypeData result;
    engine.maxIteration = 2; // the first iteration samples for the search after it
    Console console([&] { engine.resolve(input, result); });
    EXPECT_EQ(count(console.err, "WARNING"), 0);
    EXPECT_EQ(console.out.find("LL = -inf"), std::string::npos);
    EXPECT_EQ(console.out.find("nan"), std::string::npos);
    // Searched from the first iteration's sampled haplotypes.
    EXPECT_EQ(count(console.err, "Found haplotype patterns"), 2);
    GenotypeData workingCopy = engine.workingData(), again = result;
    engine.resolveAll(workingCopy, again);
    for (const Haplotype& h : engine.samples.haplotypes) EXPECT_TRUE(std::isfinite(h.weight));
    // Four genotypes at 2 per genotype give a total weight of 8.
    EXPECT_NEAR(engine.samples.totalWeight, 2 * 4, 1e-9);
}

} // namespace
