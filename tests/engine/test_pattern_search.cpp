/*
 * Tests the pattern miner's three searches (by frequency, top N and Markov chain) against
 * expectations built separately from them. Those expectations are every allele combination of
 * positive table frequency, thresholds reached by repeated lowering, and the exact text logged to
 * stderr at debug level 4. Most checks build a fresh fixture per search, because a miner keeps
 * state between calls: the second window search below keeps the bounds of the first. Two helpers
 * support this: one enumerates combinations by growing and shrinking a single pattern in place,
 * the other captures stderr around a search and restores the debug level. The last tests cover the
 * stable frequency sort and checkProbabilities' report of values outside [0, 1].
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "engine/pattern_miner.h"
#include "support/log.h"
#include "test_exact_fixture.h"
#include "test_pattern_data.h"

namespace {

// Every combination of alleles of positive table frequency over `length` markers from s.
std::vector<std::string> combinations(const GenotypeData& data, int s, int length) {
    std::vector<std::string> out;
    HaploPattern p(&data, s);
    // Depth-first walk: each allele of positive frequency at marker p.end() is appended, recursed
    // on and popped again, so one pattern is reused and each emitted string is a distinct path.
    // The negated test also skips NaN frequencies.
    std::function<void()> extend = [&]() {
        if (p.length() == length) {
            out.push_back(describe(p));
            return;
        }
        for (const AlleleFrequency& entry : data.alleleTables[p.end()]) {
            if (!(entry.frequency > 0.0)) continue;
            // p extends itself, so the pop_back after the recursion restores it before the next
            // allele is tried.
            p.extendFrom(p, entry.allele);
            extend();
            p.alleles.pop_back();
        }
    };
    extend();
    return out;
}

std::string searchLog(const std::function<void()>& search) {
    // The previous level is saved and restored, so the captured text is only what the search
    // writes at level 4 and later tests see the old level.
    int level = debugLevel;
    setDebugLevel(4);
    testing::internal::CaptureStderr();
    search();
    std::string text = testing::internal::GetCapturedStderr();
    setDebugLevel(level);
    return text;
}

TEST(PatternSearchTest, LengthWindowIsNormalised) {
    // Each case is minLen, maxLen and the bounds expected at all 10 markers. A minimum below 1
    // becomes 1, a maximum of 0 or less becomes 10, and a maximum below the minimum is raised to
    // it (3, 2 gives 3, 3). Bounds past the last marker stay as given (12, 20).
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
        // All three searches run on the same fixture in turn, so each one must replace the earlier
        // pattern set rather than add to it.
        std::vector<std::function<void()>> searches = {
            [&] { f.miner.searchByFrequency(0.2, lo, 6); },
            [&] { f.miner.searchTopPatterns(30, lo, 0); },
            [&] { f.miner.searchMarkovChain(lo); },
        };
        for (const auto& search : searches) {
            search();
            std::vector<std::string> found = describe(f.miner.patterns);
            std::multiset<std::string> all(found.begin(), found.end());
            // A multiset larger than the set would mean the same pattern was listed twice.
            EXPECT_EQ(all.size(), std::set<std::string>(found.begin(), found.end()).size());
            for (int s = 0; s < 7; ++s) {
                // A start closer than lo to the end has no room for a minimum-length pattern, so
                // no pattern may begin there: with lo 3 and 7 markers, starts 5 and 6.
                if (s + lo > 7) {
                    for (const HaploPattern* p : f.miner.patterns) EXPECT_NE(p->start, s);
                    continue;
                }
                for (const std::string& combination : combinations(f.data, s, lo))
                    EXPECT_EQ(all.count(combination), 1u) << combination;
            }
            // After each search the candidate list is drained, and the start patterns are exactly
            // the minimum-length combinations beginning at marker 0.
            EXPECT_TRUE(f.miner.candidates.empty());
            ASSERT_TRUE(f.miner.patternTree);
            EXPECT_EQ(f.miner.startPatterns.size(), combinations(f.data, 0, lo).size());
        }
    }
}

TEST(PatternSearchTest, ByFrequencyWithZeroMinimumFindsEveryPatternOfTheWindow) {
    MinerFixture f(randomGenotypeData(5, 12, 5, 2, 0.1));
    // A negative minimum and a minimum of 0 must give the same list in the same order.
    f.miner.searchByFrequency(-1.0, 2, 4);
    std::vector<std::string> all = describe(f.miner.patterns);
    f.miner.searchByFrequency(0.0, 2, 4);
    EXPECT_EQ(describe(f.miner.patterns), all);
    // Windows that fit 5 markers: starts 0 and 1 take lengths 2 to 4, start 2 takes 2 and 3, start
    // 3 only 2, start 4 none.
    std::size_t expected = 0;
    for (int s = 0; s < 5; ++s)
        for (int length = 2; length <= 4 && s + length <= 5; ++length)
            expected += combinations(f.data, s, length).size();
    EXPECT_EQ(all.size(), expected);
    EXPECT_EQ(f.miner.threshold, 0.0);
}

TEST(PatternSearchTest, ByFrequencyLogsTheNumberOfPatterns) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}}));
    // A minimum of 2.0 is above any frequency, yet 4 patterns are logged: the one-allele patterns
    // of two markers with alleles 1 and 2, kept because minimum-length combinations stay in every
    // search.
    std::string log = searchLog([&] { f.miner.searchByFrequency(2.0, 1, 2); });
    EXPECT_EQ(log, "Found haplotype patterns: 4     \n");
    MinerFixture g(makeGenotypeData({{{1, 1}, {2, 2}}}));
    log = searchLog([&] { g.miner.searchByFrequency(0.5, 3, 0); }); // no start has room
    EXPECT_EQ(log, "Found haplotype patterns: 0     \n");
    EXPECT_TRUE(g.miner.patterns.empty());
    // With no start that has room, the start patterns stay empty as well.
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
    // Each case gets its own 40-marker fixture. The last chain case passes the largest int and
    // must still end at once, logging 0.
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

// The thresholds of a top-N search: 1.0 lowered `lowerings` times by 0.9, or to the first
// value that is not above 1e-38 when `lowerings` is -1.
double loweredThreshold(int lowerings) {
    double t = 1.0;
    // For -1 the loop runs until the value is no longer above 1e-38; otherwise it multiplies
    // exactly `lowerings` times, e.g. 3 gives 0.9 × 0.9 × 0.9 ≈ 0.729. The result is compared with
    // ==, so it is built by the same step-by-step multiplication rather than pow(0.9, n), whose
    // rounding can differ.
    for (int i = 0; lowerings < 0 ? t > 1e-38 : i < lowerings; ++i) t *= 0.9;
    return t;
}

// A pattern accepted at the minimum length below the threshold is a growth point: a later,
// lower threshold grows its children without starting again from the seeds.
TEST(PatternSearchTest, TopPatternsGrowPastTheMinimumLengthAsTheThresholdFalls) {
    // Sampled haplotypes (weights sum to 1.0) over four markers of alleles 1 and 2: every
    // one-allele pattern is below 0.81, so passes 1.0, 0.9 and 0.81 give the eight of them.
    // At 0.729 the growth points 0:1, 1:1 and 2:1 grow five more: 1:1 1 (0.78), 2:1 1 (0.76),
    // 0:1 1 (0.755), 0:1 1 1 (0.745) and 1:1 1 1 (0.735).
    const GenotypeData fourMarkers = makeGenotypeData({{{1, 1, 1, 1}, {2, 2, 2, 2}}});
    const HaplotypeData fourSamples = makeSamples({{{1, 1, 1, 1}, 0.70},
                                                   {{1, 1, 1, 2}, 0.045},
                                                   {{2, 1, 1, 1}, 0.035},
                                                   {{1, 1, 2, 1}, 0.01},
                                                   {{1, 2, 1, 1}, 0.025},
                                                   {{2, 2, 2, 2}, 0.185}});
    // Listed in the order the search reports them: last marker first, allele 2 before allele 1.
    const std::vector<std::string> singles = {"3:2", "3:1", "2:2", "2:1",
                                              "1:2", "1:1", "0:2", "0:1"};
    // Appends the grown patterns after the eight singles, matching the order the search lists them
    // in.
    auto with = [&singles](std::vector<std::string> more) {
        std::vector<std::string> all = singles;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // 0:1 (0.85) grows only at the second lowering, 0.81; 1:1 (frequency 1.0) grew at once and
    // its child 1:1 1 (0.85) waited as a rejected candidate.
    const GenotypeData threeMarkers = makeGenotypeData({{{1, 1, 1}, {2, 1, 2}}});
    const HaplotypeData threeSamples = makeSamples({{{1, 1, 1}, 0.85}, {{2, 1, 2}, 0.15}});
    // Minimum length 2: the first pass holds the ten two-allele combinations, the later ones
    // grow from them only; 1:1 1 1 (0.6) comes at 0.59, 0:1 1 1 and 0:1 1 1 1 (0.55) at 0.53.
    const GenotypeData lastMarkerFixed = makeGenotypeData({{{1, 1, 1, 1}, {2, 2, 2, 1}}});
    const HaplotypeData lengthTwoSamples = makeSamples(
        {{{1, 1, 1, 1}, 0.55}, {{1, 2, 1, 1}, 0.25}, {{2, 2, 2, 1}, 0.15}, {{2, 1, 1, 1}, 0.05}});
    // Homozygous genotypes, so the exact estimate is a count: 15 of "1 1 1", 2 of "1 1 2",
    // 2 of "2 1 1", 1 of "2 2 2". 1:1 (0.95) grows at 0.9, 0:1 (0.85) at 0.81.
    std::vector<HaplotypePair> counted;
    // Each entry becomes that many homozygous pairs, 20 genotypes in all, so a frequency is copies
    // / 20: 1:1 counts 15 + 2 + 2 = 19.
    for (auto [alleles, copies] : std::vector<std::pair<AlleleVector, int>>{
             {{1, 1, 1}, 15}, {{1, 1, 2}, 2}, {{2, 1, 1}, 2}, {{2, 2, 2}, 1}})
        for (int i = 0; i < copies; ++i) counted.push_back({alleles, alleles});

    struct Case {
        const char* name;
        GenotypeData data;
        HaplotypeData samples;
        // n, lo and hi are passed unchanged to searchTopPatterns as N and the length window.
        int n, lo, hi;
        int lowerings;                     // of the threshold; -1: down to its floor
        std::vector<std::string> expected; // empty: every pattern the window allows there
        bool exact;                        // then the exact adjustment follows the search
    } cases[] = {
        // One case per line or two, its fields in the order above.
        // clang-format off
        {"eight after 0.81, five more at 0.729, the three least frequent cut", fourMarkers,
         fourSamples, 10, 1, 0, 3, with({"1:1 1", "2:1 1"}), false},
        {"all five of the last pass", fourMarkers, fourSamples, 13, 1, 0, 3,
         with({"0:1 1", "0:1 1 1", "1:1 1", "1:1 1 1", "2:1 1"}), false},
        {"fewer than the first pass: no lowering, no cut", fourMarkers, fourSamples, 3, 1, 0, 0,
         singles, false},
        {"exactly the first pass", fourMarkers, fourSamples, 8, 1, 0, 0, singles, false},
        {"a growth point that grows at the second lowering", threeMarkers, threeSamples, 8, 1, 0,
         2, {"2:2", "2:1", "1:1", "0:2", "0:1", "1:1 1", "0:1 1", "0:1 1 1"}, false},
        {"minimum length 2", lastMarkerFixed, lengthTwoSamples, 13, 2, 0, 6,
         {"2:2 1", "2:1 1", "1:2 2", "1:2 1", "1:1 2", "1:1 1", "0:2 2", "0:2 1", "0:1 2", "0:1 1",
          "1:1 1 1", "0:1 1 1", "0:1 1 1 1"},
         false},
        {"N above every pattern of the window", randomGenotypeData(31, 10, 6, 2, 0.1),
         HaplotypeData(), 100000, 1, 4, -1, {}, false},
        {"N above every pattern, minimum length 2", lastMarkerFixed, lengthTwoSamples, 100000, 2,
         0, -1, {}, false},
        {"followed by the exact adjustment", makeGenotypeData(counted), HaplotypeData(), 8, 1, 0,
         2, {"2:2", "2:1", "1:2", "1:1", "0:2", "0:1", "1:1 1", "0:1 1"}, true},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactFixture f(c.data);
        // Cases with an empty HaplotypeData leave the resolver without sampled haplotypes.
        f.resolver.samples = c.samples;
        std::string log = searchLog([&] { f.miner().searchTopPatterns(c.n, c.lo, c.hi); });
        const double threshold = loweredThreshold(c.lowerings);
        // The threshold the search stopped at must equal the loweredThreshold product exactly.
        EXPECT_EQ(f.miner().threshold, threshold);
        std::vector<std::string> expected = c.expected;
        if (expected.empty()) {
            // Every pattern a search by frequency at the last threshold finds, and fewer than N.
            ExactFixture g(c.data);
            g.resolver.samples = c.samples;
            searchLog([&] { g.miner().searchByFrequency(threshold, c.lo, c.hi); });
            expected = describe(g.miner().patterns);
            std::vector<std::string> found = describe(f.miner().patterns);
            // Compared as multisets, so only membership counts, not the order each search lists
            // in.
            EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()),
                      std::multiset<std::string>(expected.begin(), expected.end()));
            // Fewer than N patterns shows the threshold reached its floor before the count filled.
            EXPECT_LT(found.size(), static_cast<std::size_t>(c.n));
            // A pattern longer than the minimum shows the lowering grew patterns rather than
            // ending with the first pass.
            EXPECT_TRUE(std::any_of(f.miner().patterns.begin(), f.miner().patterns.end(),
                                    [&c](const HaploPattern* p) { return p->length() > c.lo; }));
        } else {
            EXPECT_EQ(describe(f.miner().patterns), expected);
        }
        // The logged count is the expected size; in the floor cases that is the number the
        // frequency search found.
        const std::string count = std::to_string(expected.size());
        std::string expectedLog = "Found haplotype patterns: " + count + "     \n";
        if (c.lowerings == 0) // no lowering: the patterns stay at the minimum length
            expectedLog += "WARNING: The top-N search ended with its first pass alone (" + count +
                           " patterns): set --num-patterns (-n) above " + count +
                           " for longer patterns.\n";
        EXPECT_EQ(log, expectedLog);
        EXPECT_TRUE(f.miner().candidates.empty());
        // After the cut, each pattern's index is its position in the final list.
        for (std::size_t i = 0; i < f.miner().patterns.size(); ++i)
            EXPECT_EQ(f.miner().patterns[i]->index, static_cast<int>(i));
        // Only the exact case goes on to the adjustment.
        if (!c.exact) continue;

        // The adjustment keeps what reaches the threshold the search ended at: here nothing new.
        f.resolveAll();
        // resolveAll runs first, and the adjustment logs its own count line.
        log = searchLog([&] { f.miner().adjustPatterns(); });
        EXPECT_EQ(log, "Adjust haplotype patterns: " + std::to_string(expected.size()) + "     \n");
        EXPECT_EQ(describe(f.miner().patterns), expected);
        EXPECT_EQ(f.miner().threshold, threshold);
    }
}

TEST(PatternSearchTest, MarkovChainHasExactlyOneLength) {
    MinerFixture f(randomGenotypeData(9, 10, 4, 2, 0.0));
    // Length 0 yields eight one-allele patterns over the four markers, and the threshold is set to
    // -1.0.
    f.miner.searchMarkovChain(0);
    EXPECT_EQ(f.miner.patterns.size(), 8u);
    for (const HaploPattern* p : f.miner.patterns) EXPECT_EQ(p->length(), 1);
    EXPECT_EQ(f.miner.threshold, -1.0);

    MinerFixture g(randomGenotypeData(9, 10, 4, 2, 0.0));
    g.miner.searchMarkovChain(2);
    // Length 2 fits starts 0 to 2 only, and each start gives four pairs: 3 × 4 = 12.
    EXPECT_EQ(g.miner.patterns.size(), 3u * 4u);
    for (const HaploPattern* p : g.miner.patterns) EXPECT_EQ(p->length(), 2);

    MinerFixture h(randomGenotypeData(9, 10, 4, 2, 0.0));
    // Length 5 exceeds the four markers, so no start has room and the log reports 0.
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
    // Expected order 4, 1, 5, 0, 2, 3: falling frequency, ties kept in input order (1 before 5, 0
    // before 2), and NaN last.
    sortPatternsByFrequency(patterns.begin(), patterns.end());
    std::vector<int> order;
    for (const HaploPattern* p : patterns) order.push_back(p->index);
    EXPECT_EQ(order, (std::vector<int>{4, 1, 5, 0, 2, 3}));
    deletePatterns(patterns);
}

TEST(PatternSearchTest, CheckProbabilitiesReportsValuesOutsideTheUnitRange) {
    MinerFixture f(makeGenotypeData({{{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}}));
    // Rows on the bounds 0.0 and 1.0 pass, and so does the NaN row. Only 1.2, -0.1 and 1.5 are
    // reported, each preceded by start 3 and length 2.
    struct Values {
        double frequency, parent, conditional;
    } values[] = {{1.0, 0.0, 1.0},  {0.0, 1.0, 0.0}, {1.2, 0.5, 1.0},
                  {0.5, -0.1, 0.5}, {NAN, 0.5, NAN}, {0.3, 0.3, 1.5}};
    for (const Values& v : values) {
        HaploPattern* p = new HaploPattern(&f.data, 3);
        // Two self-extensions give a pattern over markers 3 and 4 with alleles 1 and 2.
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
    // Reporting removes no pattern.
    EXPECT_EQ(f.miner.patterns.size(), 6u);
}

} // namespace
