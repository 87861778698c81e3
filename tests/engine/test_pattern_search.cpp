#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "engine/pattern_miner.h"
#include "support/log.h"
#include "test_pattern_data.h"

namespace {

// Every combination of alleles of positive table frequency over `length` markers from s.
std::vector<std::string> combinations(const GenotypeData& data, int s, int length) {
    std::vector<std::string> out;
    HaploPattern p(&data, s);
    std::function<void()> extend = [&]() {
        if (p.length() == length) {
            out.push_back(describe(p));
            return;
        }
        for (const AlleleFrequency& entry : data.alleleTables[p.end()]) {
            if (!(entry.frequency > 0.0)) continue;
            p.extendFrom(p, entry.allele);
            extend();
            p.alleles.pop_back();
        }
    };
    extend();
    return out;
}

std::string searchLog(const std::function<void()>& search) {
    int level = debugLevel;
    setDebugLevel(4);
    testing::internal::CaptureStderr();
    search();
    std::string text = testing::internal::GetCapturedStderr();
    setDebugLevel(level);
    return text;
}

TEST(PatternSearchTest, LengthWindowIsNormalised) {
    struct Case {
        int minLen, maxLen, lo, hi;
    } cases[] = {{0, -5, 1, 10}, {3, 2, 3, 3}, {-2, 4, 1, 4}, {12, 20, 12, 20}};
    for (const Case& c : cases) {
        MinerFixture f(randomGenotypeData(3, 5, 10, 2, 0.0));
        f.miner.searchByFrequency(0.5, c.minLen, c.maxLen);
        EXPECT_EQ(f.miner.minLength, std::vector<int>(10, c.lo));
        EXPECT_EQ(f.miner.maxLength, std::vector<int>(10, c.hi));
    }
    // Entries already there keep the bounds of the first search.
    MinerFixture f(randomGenotypeData(3, 5, 10, 2, 0.0));
    f.miner.searchByFrequency(0.5, 2, 3);
    f.miner.searchByFrequency(0.5, 1, 5);
    EXPECT_EQ(f.miner.minLength, std::vector<int>(10, 2));
    EXPECT_EQ(f.miner.maxLength, std::vector<int>(10, 3));
}

TEST(PatternSearchTest, EverySearchKeepsEveryCombinationOfTheMinimumLength) {
    for (int lo : {1, 2, 3}) {
        SCOPED_TRACE(lo);
        MinerFixture f(randomGenotypeData(20 + lo, 25, 7, 3, 0.1));
        std::vector<std::function<void()>> searches = {
            [&] { f.miner.searchByFrequency(0.2, lo, 6); },
            [&] { f.miner.searchTopPatterns(30, lo, 0); },
            [&] { f.miner.searchMarkovChain(lo); },
        };
        for (const auto& search : searches) {
            search();
            std::vector<std::string> found = describe(f.miner.patterns);
            std::multiset<std::string> all(found.begin(), found.end());
            EXPECT_EQ(all.size(), std::set<std::string>(found.begin(), found.end()).size());
            for (int s = 0; s < 7; ++s) {
                if (s + lo > 7) {
                    for (const HaploPattern* p : f.miner.patterns) EXPECT_NE(p->start, s);
                    continue;
                }
                for (const std::string& combination : combinations(f.data, s, lo))
                    EXPECT_EQ(all.count(combination), 1u) << combination;
            }
            EXPECT_TRUE(f.miner.candidates.empty());
            ASSERT_TRUE(f.miner.patternTree);
            EXPECT_EQ(f.miner.startPatterns.size(), combinations(f.data, 0, lo).size());
        }
    }
}

TEST(PatternSearchTest, ByFrequencyWithZeroMinimumFindsEveryPatternOfTheWindow) {
    MinerFixture f(randomGenotypeData(5, 12, 5, 2, 0.1));
    f.miner.searchByFrequency(-1.0, 2, 4);
    std::vector<std::string> all = describe(f.miner.patterns);
    f.miner.searchByFrequency(0.0, 2, 4);
    EXPECT_EQ(describe(f.miner.patterns), all);
    std::size_t expected = 0;
    for (int s = 0; s < 5; ++s)
        for (int length = 2; length <= 4 && s + length <= 5; ++length)
            expected += combinations(f.data, s, length).size();
    EXPECT_EQ(all.size(), expected);
    EXPECT_EQ(f.miner.threshold, 0.0);
}

TEST(PatternSearchTest, ByFrequencyLogsTheNumberOfPatterns) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}}));
    std::string log = searchLog([&] { f.miner.searchByFrequency(2.0, 1, 2); });
    EXPECT_EQ(log, "Found haplotype patterns: 4     \n");
    MinerFixture g(makeGenotypeData({{{1, 1}, {2, 2}}}));
    log = searchLog([&] { g.miner.searchByFrequency(0.5, 3, 0); }); // no start has room
    EXPECT_EQ(log, "Found haplotype patterns: 0     \n");
    EXPECT_TRUE(g.miner.patterns.empty());
    EXPECT_TRUE(g.miner.startPatterns.empty());
}

// A minimum length beyond the last marker leaves no start with room: every search ends at once
// with an empty set (growing every shorter candidate would take 3^40 of them).
TEST(PatternSearchTest, MinimumLengthBeyondTheMarkersEndsAtOnceWithNoPattern) {
    struct Case {
        const char* name;
        std::function<void(PatternMiner&)> search;
    } cases[] = {
        {"by frequency", [](PatternMiner& m) { m.searchByFrequency(0.01, 41, 0); }},
        {"minimum above maximum", [](PatternMiner& m) { m.searchByFrequency(0.01, 100, 5); }},
        {"top patterns", [](PatternMiner& m) { m.searchTopPatterns(50, 41, 0); }},
        {"chain one past", [](PatternMiner& m) { m.searchMarkovChain(41); }},
        {"chain of the largest length", [](PatternMiner& m) { m.searchMarkovChain(2147483647); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MinerFixture f(randomGenotypeData(12, 8, 40, 3, 0.1));
        std::string log = searchLog([&] { c.search(f.miner); });
        EXPECT_EQ(log, "Found haplotype patterns: 0     \n");
        EXPECT_TRUE(f.miner.patterns.empty());
        EXPECT_TRUE(f.miner.candidates.empty());
        EXPECT_TRUE(f.miner.startPatterns.empty());
    }
}

// Only patterns that are frequent at the first threshold grow, and at 1.0 only the markers
// where every sample carries allele 1 (0 and 2) are. Eight one-allele patterns at 1.0, nothing
// more at 0.9 and 0.81, five more at 0.729: 2:1 1 (0.80), 0:1 1 and 0:1 1 1 (0.79 each),
// 0:1 1 1 1 (0.76) and 2:1 1 1 (0.74).
MinerFixture topFixture() {
    return MinerFixture(makeGenotypeData({{{1, 1, 1, 1, 1}, {1, 2, 1, 2, 2}}}),
                        makeSamples({{{1, 1, 1, 1, 1}, 0.70},
                                     {{1, 1, 1, 1, 2}, 0.06},
                                     {{1, 2, 1, 1, 1}, 0.04},
                                     {{1, 1, 1, 2, 2}, 0.03},
                                     {{1, 2, 1, 2, 2}, 0.17}}));
}

TEST(PatternSearchTest, TopPatternsCutOnlyTheLastPass) {
    MinerFixture f = topFixture();
    std::string log = searchLog([&] { f.miner.searchTopPatterns(10, 1, 0); });
    EXPECT_EQ(log, "Found haplotype patterns: 10     \n");
    EXPECT_EQ(describe(f.miner.patterns),
              (std::vector<std::string>{"4:2", "4:1", "3:2", "3:1", "2:1", "1:2", "1:1", "0:1",
                                        "2:1 1", "0:1 1"}));
    EXPECT_EQ(f.miner.threshold, 1.0 * 0.9 * 0.9 * 0.9);
    EXPECT_TRUE(f.miner.candidates.empty());
    EXPECT_EQ(f.miner.patterns[9]->index, 9);
}

TEST(PatternSearchTest, TopPatternsBelowTheFirstPassAreNotCut) {
    MinerFixture f = topFixture();
    f.miner.searchTopPatterns(3, 1, 0);
    EXPECT_EQ(f.miner.patterns.size(), 8u);
    EXPECT_EQ(f.miner.threshold, 1.0);
}

TEST(PatternSearchTest, TopPatternsLowerTheThresholdToItsFloor) {
    MinerFixture f = topFixture();
    f.miner.searchTopPatterns(1000, 1, 2);
    double expected = 1.0;
    while (expected > 1e-38) expected *= 0.9;
    EXPECT_EQ(f.miner.threshold, expected);
    // The one-allele patterns and the four children of the two grown at 1.0.
    EXPECT_EQ(f.miner.patterns.size(), 12u);
}

TEST(PatternSearchTest, MarkovChainHasExactlyOneLength) {
    MinerFixture f(randomGenotypeData(9, 10, 4, 2, 0.0));
    f.miner.searchMarkovChain(0);
    EXPECT_EQ(f.miner.patterns.size(), 8u);
    for (const HaploPattern* p : f.miner.patterns) EXPECT_EQ(p->length(), 1);
    EXPECT_EQ(f.miner.threshold, -1.0);

    MinerFixture g(randomGenotypeData(9, 10, 4, 2, 0.0));
    g.miner.searchMarkovChain(2);
    EXPECT_EQ(g.miner.patterns.size(), 3u * 4u);
    for (const HaploPattern* p : g.miner.patterns) EXPECT_EQ(p->length(), 2);

    MinerFixture h(randomGenotypeData(9, 10, 4, 2, 0.0));
    std::string log = searchLog([&] { h.miner.searchMarkovChain(5); });
    EXPECT_TRUE(h.miner.patterns.empty());
    EXPECT_EQ(log, "Found haplotype patterns: 0     \n");
}

TEST(PatternSearchTest, SortByFrequencyIsStable) {
    GenotypeData data = makeGenotypeData({{{1}, {2}}});
    std::vector<HaploPattern*> patterns;
    const double frequencies[] = {0.2, 0.5, 0.2, NAN, 0.7, 0.5};
    for (int i = 0; i < 6; ++i) {
        patterns.push_back(new HaploPattern(&data, 0));
        patterns.back()->frequency = frequencies[i];
        patterns.back()->index = i;
    }
    sortPatternsByFrequency(patterns.begin(), patterns.end());
    std::vector<int> order;
    for (const HaploPattern* p : patterns) order.push_back(p->index);
    EXPECT_EQ(order, (std::vector<int>{4, 1, 5, 0, 2, 3}));
    deletePatterns(patterns);
}

TEST(PatternSearchTest, CheckProbabilitiesReportsValuesOutsideTheUnitRange) {
    MinerFixture f(makeGenotypeData({{{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}}));
    struct Values {
        double frequency, parent, conditional;
    } values[] = {{1.0, 0.0, 1.0},  {0.0, 1.0, 0.0}, {1.2, 0.5, 1.0},
                  {0.5, -0.1, 0.5}, {NAN, 0.5, NAN}, {0.3, 0.3, 1.5}};
    for (const Values& v : values) {
        HaploPattern* p = new HaploPattern(&f.data, 3);
        p->extendFrom(*p, 1);
        p->extendFrom(*p, 2);
        p->frequency = v.frequency;
        p->parentFrequency = v.parent;
        p->conditionalProbability = v.conditional;
        f.miner.patterns.push_back(p);
    }
    testing::internal::CaptureStderr();
    f.miner.checkProbabilities();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: ================ 3, 2, 1.200000, 0.500000, 1.000000\n"
              "ERROR: ================ 3, 2, 0.500000, -0.100000, 0.500000\n"
              "ERROR: ================ 3, 2, 0.300000, 0.300000, 1.500000\n");
    EXPECT_EQ(f.miner.patterns.size(), 6u);
}

} // namespace
