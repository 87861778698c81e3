/*
 * Checks HaploPattern on its own. Each test builds patterns over a small GenotypeData, mostly
 * through newPattern, then reads back their start, end, alleles, probabilities, successor links
 * and text. Several tests copy or extend a pattern and then destroy or change the source, to show
 * which parts a copy shares (the successor pointers) and which it holds itself (the alleles).
 * Every pattern made with new is drawn from HaploPattern::pool, and the last test watches that
 * pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "engine/haplo_pattern.h"
#include "test_pattern_data.h"

namespace {

// One genotype with haplotypes of all 1s and all 2s, so each of the five markers sees the alleles
// 1 and 2.
GenotypeData fiveMarkers() { return makeGenotypeData({{{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}}}); }

// Grows an empty pattern in place, one allele at a time, by extending it from itself, so the start
// stays put and the end moves one marker per allele. The caller owns the result.
HaploPattern* newPattern(const GenotypeData* data, int start, const AlleleVector& alleles) {
    HaploPattern* p = new HaploPattern(data, start);
    for (int a : alleles) p->extendFrom(*p, a);
    return p;
}

TEST(HaploPatternTest, NewPatternIsEmptyWithUnitProbabilities) {
    GenotypeData data = fiveMarkers();
    std::unique_ptr<HaploPattern> p(new HaploPattern(&data, 3));
    EXPECT_EQ(p->data, &data);
    EXPECT_EQ(p->start, 3);
    EXPECT_EQ(p->end(), 3);
    EXPECT_EQ(p->length(), 0);
    EXPECT_EQ(p->index, 0);
    EXPECT_EQ(p->frequency, 1.0);
    EXPECT_EQ(p->parentFrequency, 1.0);
    EXPECT_EQ(p->conditionalProbability, 1.0);
    EXPECT_TRUE(p->successors.empty());
}

// Padded text covers every marker of the data, with -1 outside the pattern, so alleles at markers
// 2 and 3 print as five values. Unpadded text has only the pattern's own alleles. Each value is
// followed by a space, the last one included. The buffer starts with other text to show that
// toText replaces it.
TEST(HaploPatternTest, TextWithAndWithoutPadding) {
    GenotypeData data = fiveMarkers();
    struct Case {
        int start;
        AlleleVector alleles;
        bool pad;
        std::string text;
    } cases[] = {
        {2, {1, 2}, true, "-1 -1 1 2 -1 "},       {2, {1, 2}, false, "1 2 "},
        {0, {1, 2, 1, 2, 1}, true, "1 2 1 2 1 "}, {0, {}, false, ""},
        {4, {65}, true, "-1 -1 -1 -1 65 "}, // a character allele prints as its code
    };
    for (const Case& c : cases) {
        std::unique_ptr<HaploPattern> p(newPattern(&data, c.start, c.alleles));
        std::string buffer = "old text";
        EXPECT_EQ(p->toText(buffer, c.pad), c.text);
        EXPECT_EQ(buffer, c.text);
    }
}

// setSuccessor(j, q) sizes the list to exactly j + 1. Setting index 2 on an empty list gives three
// entries, two of them null, and setting index 0 afterwards shrinks it back to one. Any index past
// the end, even the largest unsigned value, reads as null.
TEST(HaploPatternTest, SuccessorListIsResizedToTheIndexSet) {
    GenotypeData data = fiveMarkers();
    std::unique_ptr<HaploPattern> p(new HaploPattern(&data, 0));
    std::unique_ptr<HaploPattern> q(new HaploPattern(&data, 1));
    EXPECT_EQ(p->successor(0), nullptr);

    p->setSuccessor(2, q.get());
    ASSERT_EQ(p->successors.size(), 3u);
    EXPECT_EQ(p->successors[0], nullptr);
    EXPECT_EQ(p->successors[1], nullptr);
    EXPECT_EQ(p->successor(2), q.get());
    EXPECT_EQ(p->successor(3), nullptr);
    EXPECT_EQ(p->successor(static_cast<unsigned>(-1)), nullptr);

    p->setSuccessor(0, q.get());
    ASSERT_EQ(p->successors.size(), 1u);
    EXPECT_EQ(p->successor(0), q.get());
}

// extendFrom takes start, alleles and frequency from the source and appends one allele. The target
// keeps its own index, parent frequency, conditional probability and successors, and the source is
// left unchanged. With start 3 and three alleles, end is 3 + 3 = 6.
TEST(HaploPatternTest, ExtendFromKeepsIndexProbabilitiesAndSuccessors) {
    GenotypeData data = fiveMarkers();
    std::unique_ptr<HaploPattern> source(newPattern(&data, 3, {1, 2}));
    source->frequency = 0.25;
    std::unique_ptr<HaploPattern> p(new HaploPattern(&data, 0));
    p->index = 7;
    p->parentFrequency = 0.5;
    p->conditionalProbability = 0.75;
    p->setSuccessor(1, source.get());

    p->extendFrom(*source, 2);
    EXPECT_EQ(p->start, 3);
    EXPECT_EQ(p->end(), 6);
    EXPECT_EQ(p->alleles, (AlleleVector{1, 2, 2}));
    EXPECT_EQ(p->frequency, 0.25);
    EXPECT_EQ(p->index, 7);
    EXPECT_EQ(p->parentFrequency, 0.5);
    EXPECT_EQ(p->conditionalProbability, 0.75);
    EXPECT_EQ(p->successor(1), source.get());
    EXPECT_EQ(source->alleles, (AlleleVector{1, 2}));

    // Source and target are the same object, as in newPattern; end moves from 6 to 7.
    p->extendFrom(*p, 1); // in place
    EXPECT_EQ(p->alleles, (AlleleVector{1, 2, 2, 1}));
    EXPECT_EQ(p->end(), 7);
}

// The copy holds the very pointer the original had, not a copy of the next pattern.
TEST(HaploPatternTest, CopySharesSuccessors) {
    GenotypeData data = fiveMarkers();
    std::unique_ptr<HaploPattern> next(newPattern(&data, 3, {1}));
    std::unique_ptr<HaploPattern> p(newPattern(&data, 1, {2, 1}));
    p->index = 4;
    p->frequency = 0.3;
    p->setSuccessor(0, next.get());
    std::unique_ptr<HaploPattern> copy(new HaploPattern(*p));
    EXPECT_EQ(copy->alleles, p->alleles);
    EXPECT_EQ(copy->start, 1);
    EXPECT_EQ(copy->end(), 3);
    EXPECT_EQ(copy->index, 4);
    EXPECT_EQ(copy->frequency, 0.3);
    EXPECT_EQ(copy->successor(0), next.get());
}

// Alleles are packed as distances from the smallest in 1, 2, 4 or 8 bits while they fit, as four
// bytes otherwise, in the object up to its inline room and on the heap beyond; every form, and
// every change of form on a further allele (7 below), must read back as the values given.
TEST(HaploPatternTest, AllelesReadBackInEveryStorageForm) {
    // Forty-five alleles whose distances from the smallest, 1, are only 0 and 1.
    AlleleVector longRun;
    for (int i = 0; i < 45; ++i) longRun.push_back(i % 3 == 0 ? 2 : 1);
    AlleleVector wideLate = longRun;
    wideLate.push_back(300); // a four-byte value after a long one-byte run
    // Edge cases by distance from the smallest allele. -128 and 128 are 256 apart, one past what 8
    // bits hold. {200, 201} and {-129, -128} are 1 apart, but their smallest lies outside a signed
    // byte. Seventy 1s followed by a 9 need 4 bits for the distance 8. The int limits are
    // 4294967295 apart, beyond every packed width.
    struct Case {
        const char* name;
        AlleleVector alleles;
    } cases[] = {
        {"one byte", {1, 2, 2, -1, 1}},
        {"byte limits", {-128, 127, -1, 0}},
        {"long one-byte run", longRun},
        {"four bytes", {1, 1000, -5, 2147483647, -2147483647 - 1}},
        {"four bytes after one", wideLate},
        {"character codes", {65, 67, 71, 84}},
        {"long character run", AlleleVector(20, 84)},
        {"distance of 256", {-128, 128}},
        {"smallest above a byte", {200, 201}},
        {"smallest below a byte", {-129, -128}},
        {"one bit", {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1}},
        {"four bits after a long one-bit run",
         [] {
             AlleleVector run(70, 1);
             run.push_back(9);
             return run;
         }()},
    };
    GenotypeData data = fiveMarkers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<HaploPattern> p(newPattern(&data, 0, c.alleles));
        EXPECT_EQ(p->alleles.toVector(), c.alleles);
        EXPECT_EQ(p->end(), static_cast<int>(c.alleles.size()));
        EXPECT_EQ(p->alleles.back(), c.alleles.back());
        // Both are made while the original lives and are read only after it is gone.
        std::unique_ptr<HaploPattern> copy(new HaploPattern(*p));
        std::unique_ptr<HaploPattern> longer(new HaploPattern(&data, 0));
        // Appending 7 can move the smallest allele. For {200, 201} it becomes 7, and the distances
        // grow to 193 and 194, still within 8 bits.
        longer->extendFrom(*p, 7);
        delete p.release(); // the copies own their alleles
        EXPECT_EQ(copy->alleles.toVector(), c.alleles);
        AlleleVector extended = c.alleles;
        extended.push_back(7);
        EXPECT_EQ(longer->alleles.toVector(), extended);

        HaploPattern assigned(&data, 0);
        assigned.alleles = c.alleles;
        EXPECT_TRUE(assigned.alleles == c.alleles);
        assigned.alleles.pop_back();
        EXPECT_EQ(assigned.alleles.size(), c.alleles.size() - 1);
    }
}

TEST(HaploPatternTest, SuccessorListsKeepTheirEntriesAcrossResizes) {
    GenotypeData data = fiveMarkers();
    std::vector<std::unique_ptr<HaploPattern>> q;
    for (int i = 0; i < 6; ++i) q.emplace_back(new HaploPattern(&data, i % 5));
    std::unique_ptr<HaploPattern> p(new HaploPattern(&data, 0));
    using List = std::vector<HaploPattern*>;
    struct Step {
        unsigned j;
        int pattern;
        List expected;
    } steps[] = {
        {1, 1, {nullptr, q[1].get()}},
        {0, 0, {q[0].get()}},
        {1, 1, {q[0].get(), q[1].get()}},
        {4, 4, {q[0].get(), q[1].get(), nullptr, nullptr, q[4].get()}}, // beyond the inline room
        {5, 5, {q[0].get(), q[1].get(), nullptr, nullptr, q[4].get(), q[5].get()}},
        {2, 2, {q[0].get(), q[1].get(), q[2].get()}},
        {1, 3, {q[0].get(), q[3].get()}}, // back in place
    };
    for (const Step& step : steps) {
        p->setSuccessor(step.j, q[step.pattern].get());
        EXPECT_EQ(p->successors, step.expected);
        std::unique_ptr<HaploPattern> copy(new HaploPattern(*p));
        EXPECT_EQ(copy->successors, step.expected);
    }
}

// A missing genotype allele (-1) accepts the pattern's 2 at marker 1. A pattern ending at marker
// 4, one past the three markers, does not match.
TEST(HaploPatternTest, MatchesGenotypeAtItsOwnMarkers) {
    GenotypeData data = makeGenotypeData({
        {{1, 2, 1}, {2, 2, 1}},
        {{1, -1, 1}, {1, 1, 1}},
        {{2, 2, 2}, {2, 2, 2}},
    });
    std::unique_ptr<HaploPattern> p(newPattern(&data, 0, {1, 2}));
    EXPECT_TRUE(p->matchesGenotype(data.genotypes[0]));
    EXPECT_TRUE(p->matchesGenotype(data.genotypes[1])); // missing fits
    EXPECT_FALSE(p->matchesGenotype(data.genotypes[2]));

    // For genotype 0, only marker 2 decides the result. Genotype 2, which is 2/2 at both markers,
    // matches even though the pattern has -1 at marker 1.
    std::unique_ptr<HaploPattern> missing(newPattern(&data, 1, {-1, 2}));
    EXPECT_FALSE(missing->matchesGenotype(data.genotypes[0])); // marker 2 is 1/1
    EXPECT_TRUE(missing->matchesGenotype(data.genotypes[2]));

    std::unique_ptr<HaploPattern> beyond(newPattern(&data, 2, {1, 1})); // ends past the data
    EXPECT_FALSE(beyond->matchesGenotype(data.genotypes[1]));
}

// With start 0, alleleIndex(k) is the place of the pattern's allele in that marker's table. Marker
// 0 lists 3 then 7, so 7 is at 1. Marker 1 has only 5, at 0. Alleles missing from the tables, -1
// and 4, give -1.
TEST(HaploPatternTest, AlleleIndexIsThePositionInTheMarkersTable) {
    GenotypeData data = makeGenotypeData({{{3, 5}, {7, 5}}});
    std::unique_ptr<HaploPattern> p(newPattern(&data, 0, {7, 5}));
    EXPECT_EQ(p->alleleIndex(0), 1); // table 3, 7
    EXPECT_EQ(p->alleleIndex(1), 0);
    std::unique_ptr<HaploPattern> q(newPattern(&data, 0, {-1, 4}));
    EXPECT_EQ(q->alleleIndex(0), -1);
    EXPECT_EQ(q->alleleIndex(1), -1);
}

TEST(HaploPatternTest, DeletePatternsSkipsNullEntries) {
    GenotypeData data = fiveMarkers();
    std::vector<HaploPattern*> patterns = {newPattern(&data, 0, {1}), nullptr,
                                           newPattern(&data, 1, {2}), nullptr};
    deletePatterns(patterns);
    EXPECT_TRUE(patterns.empty());
}

// After 100 pool patterns are freed, the next 100 all land on released addresses; the test does
// not fix their order. released keeps those addresses because deletePatterns empties first.
TEST(HaploPatternTest, PoolHandsReleasedChunksOutAgain) {
    GenotypeData data = fiveMarkers();
    std::vector<HaploPattern*> first;
    for (int i = 0; i < 100; ++i) first.push_back(new HaploPattern(&data, i % 5));
    for (HaploPattern* p : first) EXPECT_TRUE(HaploPattern::pool.owns(p));
    std::vector<void*> released(first.begin(), first.end());
    deletePatterns(first);

    std::vector<HaploPattern*> second;
    for (int i = 0; i < 100; ++i) second.push_back(new HaploPattern(&data, 0));
    for (HaploPattern* p : second)
        EXPECT_NE(std::find(released.begin(), released.end(), p), released.end());
    deletePatterns(second);
}

} // namespace
