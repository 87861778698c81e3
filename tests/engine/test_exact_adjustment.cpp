#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/inference_engine.h"
#include "support/log.h"
#include "test_exact_fixture.h"

namespace {

std::string infoLog(const std::function<void()>& action) {
    const int level = debugLevel;
    setDebugLevel(4);
    testing::internal::CaptureStderr();
    action();
    std::string text = testing::internal::GetCapturedStderr();
    setDebugLevel(level);
    return text;
}

// Homozygous genotypes, so every exact share is a count: "1 1 1" twice, "1 1 2", "2 2 1".
GenotypeData countedData() {
    return makeGenotypeData({{{1, 1, 1}, {1, 1, 1}},
                             {{1, 1, 1}, {1, 1, 1}},
                             {{1, 1, 2}, {1, 1, 2}},
                             {{2, 2, 1}, {2, 2, 1}}});
}

// The exact estimate of copies of the given patterns.
void estimateCopies(HaplotypeResolver& resolver, const std::vector<HaploPattern*>& patterns,
                    OwnedList& copies) {
    copies.copyAll(patterns);
    resolver.estimatePatternFrequencies(copies.list);
}

TEST(PatternAdjustmentTest, ExtendsOldPatternsAndKeepsWhatReachesTheThreshold) {
    ExactFixture f(countedData());
    f.miner().searchByFrequency(0.6, 1, 0);
    ASSERT_EQ(describe(f.miner().patterns),
              (std::vector<std::string>{"2:2", "2:1", "1:2", "1:1", "0:2", "0:1", "0:1 1"}));
    f.resolveAll();
    f.miner().threshold = 0.5;
    const std::string log = infoLog([&] { f.miner().adjustPatterns(); });

    // Each old pattern's copy, then its new one-allele extensions in table order, filtered:
    // "0:1 1 1" and "1:1 1" reach 0.5; "0:1 1 2", "1:1 2", "1:2 1", "0:2 2" and the
    // extensions no genotype carries do not; one-allele patterns stay whatever they get.
    EXPECT_EQ(describe(f.miner().patterns),
              (std::vector<std::string>{"2:2", "2:1", "1:2", "1:1", "1:1 1", "0:2", "0:1", "0:1 1",
                                        "0:1 1 1"}));
    EXPECT_EQ(log, "Adjust haplotype patterns: 9     \n");
    const double frequencies[] = {0.25, 0.75, 0.25, 0.75, 0.5, 0.25, 0.75, 0.75, 0.5};
    for (std::size_t i = 0; i < f.miner().patterns.size(); ++i) {
        const HaploPattern& p = *f.miner().patterns[i];
        EXPECT_DOUBLE_EQ(p.frequency, frequencies[i]) << describe(p);
        EXPECT_EQ(p.index, static_cast<int>(i));
        EXPECT_EQ(p.data, &f.data);
    }
    // Indexed again: the new pattern is the successor of the old one it extends.
    EXPECT_EQ(f.miner().patterns[7]->successor(0), f.miner().patterns[8]);
    EXPECT_DOUBLE_EQ(f.miner().patterns[8]->conditionalProbability, 2.0 / 3.0);
}

// With the whole window mined at threshold 0.0 every extension is a pattern already: the
// adjustment estimates only the copies, once, and keeps every pattern in its place.
TEST(PatternAdjustmentTest, CompleteSetKeepsItsPatternsWithNewProbabilities) {
    ExactFixture f(randomGenotypeData(5, 6, 4, 2, 0.1));
    f.miner().searchByFrequency(0.0, 1, 0);
    f.resolveAll();
    const std::vector<std::string> before = describe(f.miner().patterns);
    OwnedList expected;
    estimateCopies(f.resolver, f.miner().patterns, expected);
    const std::string log = infoLog([&] { f.miner().adjustPatterns(); });
    EXPECT_EQ(describe(f.miner().patterns), before);
    EXPECT_EQ(log, "Adjust haplotype patterns: " + std::to_string(before.size()) + "     \n");
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(f.miner().patterns[i]->frequency, expected.list[i]->frequency);
        EXPECT_EQ(f.miner().patterns[i]->conditionalProbability,
                  expected.list[i]->conditionalProbability);
    }
}

TEST(PatternAdjustmentTest, MinimumLengthPatternsStayAtZeroFrequency) {
    ExactFixture f(countedData());
    f.miner().searchByFrequency(0.9, 2, 0);
    f.resolveAll();
    infoLog([&] { f.miner().adjustPatterns(); });
    for (const char* text : {"0:1 2", "0:2 1", "1:2 2"}) {
        bool found = false;
        for (const HaploPattern* p : f.miner().patterns)
            if (describe(*p) == text) {
                found = true;
                EXPECT_EQ(p->frequency, 0.0);
            }
        EXPECT_TRUE(found) << text;
    }
}

// Genotypes of eight markers: three of only allele 1, one of only allele 2. Mined with
// patterns of one allele only, then widened: the loop keeps estimating new generations until
// every run of 1s from every start to the last marker is found.
TEST(PatternAdjustmentTest, LoopGrowsFrequentPatternsToTheLastMarker) {
    const AlleleVector ones(8, 1), twos(8, 2);
    ExactFixture f(makeGenotypeData({{ones, ones}, {ones, ones}, {ones, ones}, {twos, twos}}));
    f.miner().searchByFrequency(0.5, 1, 1);
    f.resolveAll();
    f.miner().maxLength.assign(8, 8);
    infoLog([&] { f.miner().adjustPatterns(); });
    int runsOfOnes = 0, others = 0;
    for (const HaploPattern* p : f.miner().patterns) {
        if (p->alleles == AlleleVector(p->length(), 1)) {
            ++runsOfOnes;
            EXPECT_DOUBLE_EQ(p->frequency, 0.75);
        } else {
            ++others;
            EXPECT_EQ(p->length(), 1);
        }
    }
    EXPECT_EQ(runsOfOnes, 8 * 9 / 2);
    EXPECT_EQ(others, 8);
}

TEST(PatternAdjustmentTest, FrontierGrowsUpToFourAllelesWithinTheWindow) {
    ExactFixture f(randomGenotypeData(7, 4, 8, 2, 0.0));
    f.miner().searchByFrequency(0.5, 1, 0);
    struct Case {
        int start, maxLength;
        double frequency;
        std::size_t made, frontier;
    } cases[] = {
        {0, 8, 0.5, 2 + 4 + 8 + 16, 16}, // at the threshold: every combination, four deep
        {0, 8, 0.4, 0, 0},               // below it: nothing
        {0, 3, 0.9, 2 + 4, 0},           // the window ends at three alleles
        {6, 8, 0.9, 2, 0},               // the last marker ends it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        f.miner().maxLength.assign(8, c.maxLength);
        OwnedList work;
        HaploPattern* seed = work.add(f.data, c.start, {f.data.alleleTables[c.start][0].allele});
        seed->frequency = c.frequency;
        std::vector<HaploPattern*> frontier{seed};
        f.miner().extendFrontier(work.list, frontier);
        EXPECT_EQ(work.list.size(), 1 + c.made);
        EXPECT_EQ(frontier.size(), c.frontier);
        for (std::size_t i = 1; i < work.list.size(); ++i) {
            const HaploPattern& p = *work.list[i];
            EXPECT_EQ(p.data, &f.data);
            EXPECT_EQ(p.start, c.start);
            EXPECT_EQ(p.frequency, c.frequency); // carried until estimated
            EXPECT_EQ(p.alleles[0], seed->alleles[0]);
        }
    }
}

// Model "MC": the same objects in the same order, probabilities from the exact estimate,
// no log line.
TEST(PatternAdjustmentTest, FixedOrderChainKeepsItsPatterns) {
    ExactFixture f(randomGenotypeData(9, 6, 5, 3, 0.1));
    f.miner().searchMarkovChain(2);
    f.resolveAll();
    const std::vector<HaploPattern*> before = f.miner().patterns;
    const auto tree = f.miner().patternTree;
    OwnedList expected;
    estimateCopies(f.resolver, f.miner().patterns, expected);
    EXPECT_EQ(infoLog([&] { f.miner().adjustPatterns(); }), "");
    EXPECT_EQ(f.miner().patterns, before);
    EXPECT_EQ(f.miner().patternTree, tree);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i]->frequency, expected.list[i]->frequency);
        EXPECT_EQ(before[i]->parentFrequency, expected.list[i]->parentFrequency);
        EXPECT_EQ(before[i]->conditionalProbability, expected.list[i]->conditionalProbability);
        EXPECT_LE(before[i]->conditionalProbability, 1.0);
    }
}

// Any estimator the owner sets is what the adjustment reads: model "MC" takes its frequencies
// as they come and caps a conditional probability above 1 (rounding of a share) at 1.
struct ScriptedEstimator : PatternEstimator {
    int calls = 0;
    void estimatePatternFrequencies(const std::vector<HaploPattern*>& patterns) override {
        ++calls;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            patterns[i]->frequency = 0.125 * static_cast<double>(i % 4);
            patterns[i]->parentFrequency = 0.5;
            patterns[i]->conditionalProbability = 0.5 * static_cast<double>(i % 4);
        }
    }
};

TEST(PatternAdjustmentTest, FixedOrderChainReadsTheOwnersEstimateAndCapsAtOne) {
    ExactFixture f(randomGenotypeData(9, 6, 5, 3, 0.1));
    f.miner().searchMarkovChain(2);
    ASSERT_GE(f.miner().patterns.size(), 4u);
    ScriptedEstimator scripted;
    f.miner().owner = &scripted;
    f.miner().adjustPatterns();
    EXPECT_EQ(scripted.calls, 1);
    const double capped[] = {0.0, 0.5, 1.0, 1.0}; // scripted 0, 0.5, 1, 1.5
    for (std::size_t i = 0; i < f.miner().patterns.size(); ++i) {
        const HaploPattern& p = *f.miner().patterns[i];
        EXPECT_EQ(p.frequency, 0.125 * static_cast<double>(i % 4)) << i;
        EXPECT_EQ(p.parentFrequency, 0.5) << i;
        EXPECT_EQ(p.conditionalProbability, capped[i % 4]) << i;
    }
}

// ---- The engine's loop ----

std::string engineLog(InferenceEngine& engine, const GenotypeData& input) {
    GenotypeData result;
    testing::internal::CaptureStdout(); // the iteration reports
    const std::string text = infoLog([&] { engine.resolve(input, result); });
    testing::internal::GetCapturedStdout();
    return text;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PatternAdjustmentTest, EngineAdjustsBetweenIterationsWithExactEstimate) {
    const GenotypeData input = randomGenotypeData(13, 12, 10, 2, 0.05);
    InferenceEngine exact, searched;
    for (InferenceEngine* engine : {&exact, &searched}) {
        engine->maxIteration = 3;
        engine->sampleSize = 10;
        engine->maxPatternLen = 30;
        engine->minFreqAbs = 1.5;
    }
    exact.exactEstimate = true;
    const std::string exactLog = engineLog(exact, input);
    const std::string searchLog = engineLog(searched, input);
    EXPECT_EQ(count(exactLog, "Found haplotype patterns:"), 1);
    EXPECT_GE(count(exactLog, "Adjust haplotype patterns:"), 1);
    EXPECT_EQ(count(searchLog, "Adjust haplotype patterns:"), 0);
    EXPECT_GE(count(searchLog, "Found haplotype patterns:"), 2);

    // A second run on the same input gives the same bits.
    InferenceEngine again;
    again.maxIteration = 3;
    again.sampleSize = 10;
    again.maxPatternLen = 30;
    again.exactEstimate = true;
    engineLog(again, input);
    ASSERT_EQ(again.patterns().size(), exact.patterns().size());
    for (std::size_t i = 0; i < exact.patterns().size(); ++i)
        EXPECT_EQ(again.patterns()[i]->frequency, exact.patterns()[i]->frequency);
}

} // namespace
