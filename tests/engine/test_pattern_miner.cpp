/*
 * Tests PatternMiner's frequency counting and its depth-first growth of haplotype patterns from
 * one seed candidate per start marker. referenceGrowth restates the growth one child at a time
 * through estimateFrequency. The random tests require growPatterns, searchTopPatterns and the
 * stack of kept candidates to match it bit for bit. Small hand-made sets pin down single rules:
 * how genotypes, missing alleles and weighted samples count, and that a frequency equal to the
 * threshold passes. Others check that patterns of minimum length are accepted even when rare, and
 * when rejected candidates and growth points stay on the stack for a later, lower threshold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "engine/pattern_miner.h"
#include "test_pattern_data.h"

namespace {

// Gives every start the same minimum and maximum pattern length; each vector holds one entry per
// marker, indexed by start.
void setWindow(PatternMiner& miner, int lo, int hi) {
    miner.minLength.assign(miner.data->numMarkers, lo);
    miner.maxLength.assign(miner.data->numMarkers, hi);
}

// One growth call of a fresh search: it sets the window, seeds the candidates, then grows at the
// given threshold.
void grow(PatternMiner& miner, double threshold, int lo, int hi, bool keepRejected = false) {
    setWindow(miner, lo, hi);
    miner.seedCandidates();
    miner.threshold = threshold;
    miner.growPatterns(keepRejected);
}

// Compares the stored bits, so 0.0 and -0.0 differ and any difference in the last bit fails.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The growth step by step as the algorithm states it: one child at a time through
// estimateFrequency, against which the miner's one-pass split is checked.
void referenceGrowth(const PatternMiner& miner, std::vector<SearchCandidate*>& stack,
                     std::vector<HaploPattern*>& accepted, bool keepRejected) {
    const GenotypeData& data = *miner.data;
    // Pushes one child per allele of the marker after the grown pattern, in table order, so the
    // last allele is popped and handled first. An allele whose table frequency is not above 0 gets
    // no child.
    auto growFrom = [&](const SearchCandidate& c) {
        const HaploPattern* p = &c.grownPattern();
        for (const AlleleFrequency& entry : data.alleleTables[p->end()]) {
            if (!(entry.frequency > 0.0)) continue;
            SearchCandidate* child = new SearchCandidate(&data, 0);
            HaploPattern& x = child->pattern->extendFrom(*p, entry.allele);
            // The child's frequency and occurrences are estimated from the parent's occurrence
            // list rather than counted over all genotypes.
            miner.estimateFrequency(x, child->occurrences, c.occurrences, p->end(), 1);
            x.parentFrequency = p->frequency;
            // The frequency over the parent's, capped at 1. With a parent of frequency 0 the
            // child's own frequency is used, avoiding a division by zero. A seed parent of
            // frequency 1 gives a child whose conditional probability equals its frequency.
            double q = p->frequency > 0.0 ? x.frequency / p->frequency : x.frequency;
            x.conditionalProbability = q >= 1.0 ? 1.0 : q;
            stack.push_back(child);
        }
    };
    // Candidates that survive this call, in the order they are set aside; they become the stack at
    // the end.
    std::vector<SearchCandidate*> kept;
    while (!stack.empty()) {
        std::unique_ptr<SearchCandidate> c(stack.back());
        stack.pop_back();
        if (c->growthPoint) { // grows once it is frequent, is never accepted again
            if (c->growthPoint->frequency >= miner.threshold)
                growFrom(*c);
            else
                kept.push_back(c.release());
            continue;
        }
        HaploPattern* p = c->pattern.get();
        int length = p->length(), lo = miner.minLength[p->start], hi = miner.maxLength[p->start];
        bool frequent = p->frequency >= miner.threshold;
        // Growth stops at the last marker or at the start's maximum length.
        bool canGrow = p->end() < data.numMarkers && length < hi;
        // A rare pattern still grows while it is shorter than the minimum length, so every
        // combination of minimum length gets reached.
        if ((frequent || length < lo) && canGrow) growFrom(*c);
        // Seeds have length 0 and are never accepted. A frequent pattern is accepted at any length
        // from the minimum up, a rare one only at exactly the minimum: with lo 2, a rare 0:2 1 is
        // accepted and a rare 0:2 1 1 is not.
        if (length >= 1 && (frequent ? length >= lo : length == lo)) {
            accepted.push_back(c->pattern.release());
            // The accepted pattern moves to the output, and the candidate stays as a growth point
            // with its occurrences, to grow once a later call lowers the threshold to its
            // frequency.
            if (keepRejected && !frequent && canGrow) {
                c->growthPoint = accepted.back();
                kept.push_back(c.release());
            }
        } else if (!frequent && length > lo && keepRejected) {
            kept.push_back(c.release());
        }
    }
    stack.swap(kept);
}

// The text must match first, since otherwise comparing the numbers means nothing; then each stored
// number is compared bit for bit.
void expectSamePattern(const HaploPattern& actual, const HaploPattern& expected) {
    ASSERT_EQ(describe(actual), describe(expected));
    EXPECT_TRUE(sameBits(actual.frequency, expected.frequency)) << describe(actual);
    EXPECT_TRUE(sameBits(actual.parentFrequency, expected.parentFrequency)) << describe(actual);
    EXPECT_TRUE(sameBits(actual.conditionalProbability, expected.conditionalProbability))
        << describe(actual);
}

void expectSamePatterns(const std::vector<HaploPattern*>& actual,
                        const std::vector<HaploPattern*>& expected) {
    ASSERT_EQ(describe(actual), describe(expected));
    for (std::size_t i = 0; i < actual.size(); ++i) expectSamePattern(*actual[i], *expected[i]);
}

void expectSameOccurrences(const OccurrenceList& actual, const OccurrenceList& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].index, expected[i].index);
        EXPECT_TRUE(sameBits(actual[i].weight, expected[i].weight));
    }
}

TEST(PatternMinerTest, TwoMarkerGrowthIsADepthFirstPreOrder) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}, {{1, 2}, {2, 1}}}));
    // Threshold 0 makes every pattern frequent. Seeds pop from the last start, and each pattern is
    // accepted before its children, allele 2 before allele 1 because the stack reverses the order
    // in which children are pushed.
    grow(f.miner, 0.0, 1, 2);
    EXPECT_EQ(
        describe(f.miner.patterns),
        (std::vector<std::string>{"1:2", "1:1", "0:2", "0:2 2", "0:2 1", "0:1", "0:1 2", "0:1 1"}));
    EXPECT_TRUE(f.miner.candidates.empty());
}

TEST(PatternMinerTest, FrequencyFromGenotypesCountsHeterozygotesByHalf) {
    MinerFixture f(makeGenotypeData({{{1}, {1}}, {{1}, {2}}, {{2}, {2}}}));
    std::unique_ptr<HaploPattern> p(new HaploPattern(&f.data, 0));
    p->extendFrom(*p, 1);
    OccurrenceList list;
    f.miner.countFrequency(*p, list);
    // Allele 1 makes up shares 1, 0.5 and 0 of the three genotypes' alleles, averaging 0.5. The
    // homozygote 2/2 gets no occurrence entry, and each entry's weight is its share.
    EXPECT_EQ(p->frequency, 0.5);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].weight, 1.0);
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(list[1].weight, 0.5);

    grow(f.miner, 0.0, 1, 1); // the growth from a seed gives the same
    ASSERT_EQ(describe(f.miner.patterns), (std::vector<std::string>{"0:2", "0:1"}));
    EXPECT_EQ(f.miner.patterns[1]->frequency, 0.5);
    EXPECT_EQ(f.miner.patterns[0]->frequency, 0.5);
}

TEST(PatternMinerTest, MissingGenotypeAllelesCountWithTheTableFrequency) {
    // Known alleles at marker 0: 2, 1, 2, 2, so allele 1 has table frequency 0.25.
    MinerFixture f(makeGenotypeData({{{-1, 1}, {2, 1}}, {{1, 1}, {2, 2}}, {{2, 2}, {-1, 2}}}));
    ASSERT_EQ(f.data.alleleTables[0][0].frequency, 0.25);
    const Genotype& g = f.data.genotypes[0];
    const int one[] = {1}, missingThenOne[] = {-1, 1}, oneOne[] = {1, 1};
    // A missing genotype allele counts at the table frequency: at marker 0 this genotype holds a
    // missing allele and a 2, giving (0.25 + 0) / 2.
    EXPECT_EQ(f.miner.genotypeSegmentProbability(g, one, 0, 1), 0.125);
    // A -1 in the pattern matches any allele, and both haplotypes carry 1 at marker 1.
    EXPECT_EQ(f.miner.genotypeSegmentProbability(g, missingThenOne, 0, 2), 1.0);
    // 0.125 at marker 0 times 1 at marker 1.
    EXPECT_EQ(f.miner.genotypeSegmentProbability(g, oneOne, 0, 2), 0.125);
    // An empty segment has probability 1.
    EXPECT_EQ(f.miner.genotypeSegmentProbability(g, one, 0, 0), 1.0);
    // Genotype 1 carries allele 1 on half its alleles at each marker, so 0.5 × 0.5, whatever the
    // phase.
    EXPECT_EQ(f.miner.genotypeSegmentProbability(f.data.genotypes[1], oneOne, 0, 2), 0.25);
}

TEST(PatternMinerTest, FrequencyFromSamplesIsTheirWeightShare) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}}),
                   makeSamples({{{1, 2}, 0.5}, {{1, -1}, 0.3}, {{2, 2}, 0.2}}));
    ASSERT_TRUE(f.miner.usesSamples());
    std::unique_ptr<HaploPattern> p(new HaploPattern(&f.data, 0));
    p->extendFrom(*p, 1);
    p->extendFrom(*p, 2);
    OccurrenceList list;
    f.miner.countFrequency(*p, list);
    // The sample with a missing allele at marker 1 still matches, so weights 0.5 and 0.3 out of a
    // total of 1.0 count.
    EXPECT_EQ(p->frequency, 0.8);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, 0);
    // Over samples, the occurrences keep the matching sample indexes, and here their weights stay
    // 0.0.
    EXPECT_EQ(list[0].weight, 0.0);
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(list[1].weight, 0.0);

    grow(f.miner, 0.0, 1, 2);
    // Index 6 follows 1:2, 1:1, 0:2, 0:2 2, 0:2 1 and 0:1 in the pre-order.
    ASSERT_EQ(describe(f.miner.patterns)[6], "0:1 2");
    EXPECT_EQ(f.miner.patterns[6]->frequency, 0.5 + 0.3);
}

TEST(PatternMinerTest, EstimateFromTheParentEqualsACountFromScratch) {
    // 30 genotypes, 6 markers, 3 alleles, 15 % missing; threshold 0 grows every pattern up to all
    // six markers.
    MinerFixture f(randomGenotypeData(7, 30, 6, 3, 0.15));
    grow(f.miner, 0.0, 1, 6);
    ASSERT_GT(f.miner.patterns.size(), 100u);
    for (const HaploPattern* p : f.miner.patterns) {
        HaploPattern copy(*p);
        OccurrenceList list;
        // countFrequency scans every genotype from scratch, while the growth estimated from the
        // parent's occurrences; the two must agree bit for bit.
        f.miner.countFrequency(copy, list);
        EXPECT_TRUE(sameBits(copy.frequency, p->frequency)) << describe(copy);
    }
}

TEST(PatternMinerTest, FrequencyEqualToTheThresholdIsFrequent) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}, {{1, 1}, {1, 1}}}));
    grow(f.miner, 0.0, 1, 2);
    ASSERT_EQ(describe(f.miner.patterns)[7], "0:1 1");
    const double frequency = f.miner.patterns[7]->frequency; // (0.25 + 1) / 2
    EXPECT_EQ(frequency, 0.625);
    // Frees the accepted patterns before the next search on the same miner.
    deletePatterns(f.miner.patterns);
    grow(f.miner, frequency, 1, 2);
    std::vector<std::string> atThreshold = describe(f.miner.patterns);
    EXPECT_NE(std::find(atThreshold.begin(), atThreshold.end(), "0:1 1"), atThreshold.end());
    deletePatterns(f.miner.patterns);
    // The next double above 0.625 makes the same pattern just miss.
    grow(f.miner, std::nextafter(frequency, 1.0), 1, 2);
    std::vector<std::string> above = describe(f.miner.patterns);
    EXPECT_EQ(std::find(above.begin(), above.end(), "0:1 1"), above.end());
}

TEST(PatternMinerTest, ThresholdAboveEveryFrequencyKeepsOnlyTheMinimumLength) {
    MinerFixture f(makeGenotypeData({{{1, 3, 5}, {2, 3, 6}}, {{2, 4, 5}, {2, 3, 6}}}));
    // 2.0 is above any frequency, so only length-1 patterns are accepted and none grows; each
    // marker's pair comes out higher allele first, later starts first.
    grow(f.miner, 2.0, 1, 3);
    EXPECT_EQ(describe(f.miner.patterns),
              (std::vector<std::string>{"2:6", "2:5", "1:4", "1:3", "0:2", "0:1"}));
    EXPECT_TRUE(f.miner.candidates.empty());
}

TEST(PatternMinerTest, MinimumLengthPatternsCoverEveryCombination) {
    // The combination 2 then 1 over markers 0 and 1 occurs nowhere, and is accepted all the same.
    MinerFixture f(makeGenotypeData({{{1, 1, 1}, {1, 2, 2}}, {{2, 2, 1}, {2, 2, 2}}}));
    // Nothing is frequent, yet each length-1 pattern grows because it is below minimum length 2;
    // start 2 has one marker left and yields nothing.
    grow(f.miner, 2.0, 2, 3);
    EXPECT_EQ(describe(f.miner.patterns),
              (std::vector<std::string>{"1:2 2", "1:2 1", "1:1 2", "1:1 1", "0:2 2", "0:2 1",
                                        "0:1 2", "0:1 1"}));
    // 0:2 1: genotype 0 has no 2 at marker 0, and genotype 1 has no 1 at marker 1, so the
    // frequency is 0 and so is the conditional probability.
    const HaploPattern* never = f.miner.patterns[5];
    EXPECT_EQ(never->frequency, 0.0);
    EXPECT_EQ(never->conditionalProbability, 0.0);
}

TEST(PatternMinerTest, RejectedLongerCandidatesAreKeptOnlyWhenAsked) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}, {{1, 1}, {1, 1}}, {{2, 2}, {2, 2}}}));
    grow(f.miner, 0.7, 1, 2, true);
    // Marker 0 allele 1 (frequency 0.5) is below 0.7 but of minimum length: accepted, and its
    // children were not grown. Nothing is frequent, so nothing longer was grown either. The
    // one-allele patterns of marker 0 wait as growth points: the set's own patterns, with their
    // occurrences, in the order they were accepted.
    EXPECT_EQ(describe(f.miner.patterns), (std::vector<std::string>{"1:2", "1:1", "0:2", "0:1"}));
    ASSERT_EQ(f.miner.candidates.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        // Growth points follow the order of acceptance, 0:2 then 0:1, and their patterns belong to
        // the set.
        EXPECT_EQ(f.miner.candidates[i]->growthPoint, f.miner.patterns[2 + i]);
        EXPECT_FALSE(f.miner.candidates[i]->pattern);
        // Each one-allele pattern occurs in two of the three genotypes.
        EXPECT_EQ(f.miner.candidates[i]->occurrences.size(), 2u);
    }
    // At 0.5 in the same search they grow, the last kept first, and are not accepted again;
    // their children stay below 0.5.
    f.miner.threshold = 0.5;
    f.miner.growPatterns(true);
    EXPECT_EQ(f.miner.patterns.size(), 4u);
    std::vector<std::string> grown;
    for (const SearchCandidate* c : f.miner.candidates) grown.push_back(describe(*c->pattern));
    // 0:1 was kept last and is popped first. Its children 0:1 1 at (0.25 + 1) / 3 and 0:1 2 at
    // 0.25 / 3 stay rejected and kept.
    EXPECT_EQ(grown, (std::vector<std::string>{"0:1 2", "0:1 1", "0:2 2", "0:2 1"}));

    deletePatterns(f.miner.patterns);
    grow(f.miner, 0.5, 1, 2, true);
    // Now both one-allele patterns at marker 0 are frequent; their children of frequency below
    // 0.5 stay on the stack with their occurrences, in the order they were rejected.
    std::vector<std::string> kept;
    for (const SearchCandidate* c : f.miner.candidates) {
        kept.push_back(describe(*c->pattern));
        EXPECT_LT(c->pattern->frequency, 0.5);
        EXPECT_FALSE(c->occurrences.empty());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"0:2 2", "0:2 1", "0:1 2", "0:1 1"}));
    // 0:1 2 occurs only in genotype 0, at 0.5 × 0.5.
    ASSERT_EQ(f.miner.candidates[2]->occurrences.size(), 1u);
    EXPECT_EQ(f.miner.candidates[2]->occurrences[0].index, 0);
    EXPECT_EQ(f.miner.candidates[2]->occurrences[0].weight, 0.25);

    deletePatterns(f.miner.patterns);
    // Without keepRejected, nothing is left on the stack.
    grow(f.miner, 0.5, 1, 2, false);
    EXPECT_TRUE(f.miner.candidates.empty());
}

TEST(PatternMinerTest, AllelesOfZeroTableFrequencyAreNeverGrown) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 3}}, {{1, 2}, {2, 3}}}));
    f.data.alleleTables[1][1].frequency = 0.0; // allele 2 at marker 1
    grow(f.miner, -1.0, 1, 2);
    for (const std::string& text : describe(f.miner.patterns))
        EXPECT_TRUE(text != "1:2" && text.find(" 2", 2) == std::string::npos) << text;
    // Two patterns at marker 0, two at marker 1, and two children for each of marker 0's two
    // alleles.
    EXPECT_EQ(f.miner.patterns.size(), 2u + 2u + 2u * 2u);
}

TEST(PatternMinerTest, ConditionalProbabilityOfSeedChildrenAndOfZeroParents) {
    MinerFixture f(makeGenotypeData({{{1, 1}, {2, 2}}}), makeSamples({{{1, 1}, 1.0}}));
    // Threshold -1.0 grows every pattern, so every parent frequency is checked.
    grow(f.miner, -1.0, 1, 2);
    for (const HaploPattern* p : f.miner.patterns) {
        std::string text = describe(*p);
        if (p->length() == 1) {
            // Seed children have a parent of frequency 1, so their conditional probability is
            // their own frequency.
            EXPECT_EQ(p->parentFrequency, 1.0) << text;
            EXPECT_EQ(p->conditionalProbability, p->frequency) << text;
        } else if (p->alleles[0] == 2) { // the parent's frequency is 0.0: no division
            EXPECT_EQ(p->parentFrequency, 0.0) << text;
            EXPECT_EQ(p->conditionalProbability, 0.0) << text;
        }
    }
    EXPECT_EQ(describe(f.miner.patterns)[6], "0:1 2");
    EXPECT_EQ(f.miner.patterns[7]->conditionalProbability, 1.0); // 0:1 1, capped
}

// Starts 1 to 63 cannot reach their minimum length of 64 before the last marker; growing them
// would take 2^63 candidates. Start 0 gives what it gives with the other starts cut short.
TEST(PatternMinerTest, StartsWithoutRoomForTheMinimumLengthAreNotGrown) {
    // 30 genotypes over 64 markers with two alleles and 5 % missing.
    GenotypeData data = randomGenotypeData(6, 30, 64, 2, 0.05);
    MinerFixture f(data);
    setWindow(f.miner, 64, 64);
    // Only start 0 gets a window that fits in the markers.
    f.miner.minLength[0] = 1;
    f.miner.maxLength[0] = 6;
    f.miner.seedCandidates();
    f.miner.threshold = 0.1;
    f.miner.growPatterns(true);

    MinerFixture g(data);
    // Same data with every other start limited to one allele: these accept patterns but never grow
    // or keep a candidate, so g's start-0 patterns and candidate count are what f must give.
    setWindow(g.miner, 1, 1);
    g.miner.maxLength[0] = 6;
    g.miner.seedCandidates();
    g.miner.threshold = 0.1;
    g.miner.growPatterns(true);
    std::vector<HaploPattern*> fromStart0;
    for (HaploPattern* p : g.miner.patterns)
        if (p->start == 0) fromStart0.push_back(p);

    ASSERT_FALSE(fromStart0.empty());
    expectSamePatterns(f.miner.patterns, fromStart0);
    EXPECT_EQ(f.miner.candidates.size(), g.miner.candidates.size());
}

// The one-pass split of the growth against the step-by-step algorithm on random data, with
// missing alleles, several windows and thresholds, and repeated growth calls of one search.
TEST(PatternMinerTest, GrowthMatchesTheStepwiseAlgorithmBitForBit) {
    struct Case {
        unsigned seed;
        int alleles;
        bool samples;
        int lo, hi;
        std::vector<double> thresholds;
    } cases[] = {
        {1, 2, false, 1, 8, {0.05}}, {2, 3, false, 2, 5, {0.3, 0.1, 0.02}},
        {3, 4, false, 1, 3, {-1.0}}, {4, 2, true, 1, 8, {0.5, 0.2, 0.05}},
        {5, 3, true, 3, 4, {0.1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        // 40 genotypes over 8 markers, 10 % missing.
        GenotypeData data = randomGenotypeData(c.seed, 40, 8, c.alleles, 0.1);
        HaplotypeData samples;
        if (c.samples)
            samples = randomlyWeightedSamples(
                randomGenotypeData(c.seed + 100, 30, 8, c.alleles, 0.05), c.seed);
        MinerFixture f(data, samples);
        setWindow(f.miner, c.lo, c.hi);

        // The reference's own seeds: one empty candidate per start marker.
        std::vector<SearchCandidate*> stack;
        for (int s = 0; s < f.data.numMarkers; ++s)
            stack.push_back(new SearchCandidate(&f.data, s));
        std::vector<HaploPattern*> expected;
        f.miner.seedCandidates();
        // Each threshold is a further growth call of the same search, so the stack left by one
        // call is the input of the next, on both sides.
        for (double t : c.thresholds) {
            f.miner.threshold = t;
            referenceGrowth(f.miner, stack, expected, true);
            f.miner.growPatterns(true);
        }
        expectSamePatterns(f.miner.patterns, expected);
        ASSERT_EQ(f.miner.candidates.size(), stack.size());
        for (std::size_t i = 0; i < stack.size(); ++i) {
            const SearchCandidate& mined = *f.miner.candidates[i];
            // The kept stacks must match entry by entry: growth point or not, pattern, and
            // occurrences.
            EXPECT_EQ(mined.growthPoint != nullptr, stack[i]->growthPoint != nullptr) << i;
            expectSamePattern(mined.grownPattern(), stack[i]->grownPattern());
            expectSameOccurrences(f.miner.candidates[i]->occurrences, stack[i]->occurrences);
        }
        // The reference's patterns and stack belong to the test and are freed here.
        deletePatterns(expected);
        for (SearchCandidate* s : stack) delete s;
    }
}

// The top-N search as plain passes run it: every lowering of the threshold a full growth call of
// the step-by-step algorithm, none skipped, no candidate dropped, every occurrence list held.
std::vector<HaploPattern*> referenceTopPatterns(PatternMiner& miner, std::size_t n, int lo,
                                                int hi) {
    setWindow(miner, lo, hi);
    std::vector<SearchCandidate*> stack;
    for (int s = 0; s < miner.data->numMarkers; ++s)
        stack.push_back(new SearchCandidate(miner.data, s));
    std::vector<HaploPattern*> found;
    // A first pass at threshold 1.0 accepts at least every combination of minimum length; if that
    // already exceeds n, wanted becomes their count.
    miner.threshold = 1.0;
    referenceGrowth(miner, stack, found, true);
    const std::size_t wanted = std::max(n, found.size());
    std::size_t previous = 0;
    // Each pass lowers the threshold by a factor of 0.9 and grows the same stack again, e.g. about
    // 0.349 after ten passes, until enough patterns are found or the threshold is no longer above
    // 1e-38.
    while (found.size() < wanted && miner.threshold > 1e-38) {
        miner.threshold *= 0.9;
        previous = found.size();
        referenceGrowth(miner, stack, found, true);
    }
    for (SearchCandidate* c : stack) delete c;
    // Only the last pass can overshoot: its own patterns are sorted by frequency and cut back to
    // wanted, and those of earlier passes stay as they are.
    if (found.size() > wanted) {
        sortPatternsByFrequency(found.begin() + previous, found.end());
        for (std::size_t i = wanted; i < found.size(); ++i) delete found[i];
        found.resize(wanted);
    }
    return found;
}

// Skipping the passes that accept nothing, dropping candidates of frequency 0 and counting the
// occurrences of growth points again (over 64 genotypes or haplotypes) leave the result as
// every pass would, bit for bit and in the same order.
TEST(PatternMinerTest, TopPatternsMatchThePlainPasses) {
    struct Case {
        unsigned seed;
        int alleles;
        bool samples;
        int lo, hi;
        std::vector<int> counts;
    } cases[] = {
        {11, 2, false, 1, 10, {30, 45, 400, 100000}},
        {12, 3, false, 2, 6, {300, 2000}},
        {13, 2, true, 1, 10, {25, 200, 3000, 100000}},
        {14, 3, true, 1, 4, {1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        // 100 genotypes, 10 markers for two alleles and 7 for three, 5 % missing.
        GenotypeData data =
            randomGenotypeData(c.seed, 100, c.alleles == 2 ? 10 : 7, c.alleles, 0.05);
        HaplotypeData samples;
        if (c.samples)
            samples = randomlyWeightedSamples(
                randomGenotypeData(c.seed + 100, 90, data.numMarkers, c.alleles, 0.02), c.seed);
        for (int n : c.counts) {
            SCOPED_TRACE(n);
            // Fresh fixtures for each count, since each search fills its miner's pattern list.
            MinerFixture reference(data, samples);
            std::vector<HaploPattern*> expected =
                referenceTopPatterns(reference.miner, n, c.lo, c.hi);
            MinerFixture f(data, samples);
            testing::internal::CaptureStderr(); // the warning of a first pass alone
            f.miner.searchTopPatterns(n, c.lo, c.hi);
            testing::internal::GetCapturedStderr();
            expectSamePatterns(f.miner.patterns, expected);
            // Both sides must stop at the same lowered threshold.
            EXPECT_EQ(f.miner.threshold, reference.miner.threshold);
            deletePatterns(expected);
        }
    }
}

// A growth that has reached enoughPatterns accepts what it would have, and keeps nothing.
TEST(PatternMinerTest, GrowthKeepsNothingOnceItHasEnoughPatterns) {
    GenotypeData data = randomGenotypeData(21, 40, 8, 2, 0.1);
    MinerFixture all(data);
    // The unlimited run must keep candidates, or checking for an empty stack below would prove
    // nothing.
    grow(all.miner, 0.3, 1, 8, true);
    ASSERT_FALSE(all.miner.candidates.empty());
    // Limits from one pattern up to the full count; each run must still accept every pattern the
    // unlimited run did.
    for (std::size_t enough : {std::size_t(1), std::size_t(5), all.miner.patterns.size()}) {
        MinerFixture f(data);
        f.miner.enoughPatterns = enough;
        grow(f.miner, 0.3, 1, 8, true);
        expectSamePatterns(f.miner.patterns, all.miner.patterns);
        EXPECT_TRUE(f.miner.candidates.empty()) << enough;
    }
}

} // namespace
