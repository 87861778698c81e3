/*
 * Tests the phase lattice: HaplPair nodes built from pairs of patterns, their ranked lists of
 * PhaseState entries, and the helpers that merge, sort, cut, prune and trace those lists, followed
 * by ChunkArena and PairIndex. A root's weight is the product of its two pattern frequencies, and
 * a child's weight is the product of their conditional probabilities. A child state's probability
 * is its previous state's probability times the node's weight, and each state holds a reference on
 * its previous state, so cuts and prunes are checked through refCount. Lists run in descending
 * probability, with earlier entries first on ties, and consistent checks their back links and
 * size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "engine/hapl_pair.h"
#include "engine/pair_index.h"
#include "test_pattern_data.h"

namespace {

// Patterns and nodes made by hand; nodes are deleted newest first, so every state still finds
// the state it refers to.
class LatticeTest : public ::testing::Test {
protected:
    GenotypeData data = makeGenotypeData({{{1, 1, 1}, {2, 2, 2}}});
    std::vector<std::unique_ptr<HaploPattern>> patterns;
    std::vector<HaplPair*> nodes;

    // Members are destroyed after this body runs, so the patterns still exist while the nodes are
    // deleted.
    ~LatticeTest() override {
        for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) delete *node;
    }

    // Sets the alleles by assignment rather than by extension, and numbers each pattern by its
    // place in the fixture, which owns it.
    HaploPattern* pattern(int start, const AlleleVector& alleles, double frequency,
                          double conditional = 1.0) {
        HaploPattern* p = new HaploPattern(&data, start);
        p->alleles = alleles;
        p->frequency = frequency;
        p->conditionalProbability = conditional;
        p->index = static_cast<int>(patterns.size());
        patterns.emplace_back(p);
        return p;
    }
    HaplPair* root(HaploPattern* first, HaploPattern* second) {
        nodes.push_back(new HaplPair(first, second));
        return nodes.back();
    }
    // With swap true, the child's first pattern continues the parent's second, as the trace test
    // shows.
    HaplPair* child(HaploPattern* first, HaploPattern* second, HaplPair* parent, bool swap) {
        nodes.push_back(new HaplPair(first, second, parent, swap));
        return nodes.back();
    }
};

std::vector<double> probabilities(const PhaseStateList& list) {
    std::vector<double> out;
    for (const PhaseState* s = list.front(); s; s = s->next) out.push_back(s->probability);
    return out;
}

// Both directions of the list agree, and its size is its length.
bool consistent(const PhaseStateList& list) {
    const PhaseState* before = nullptr;
    int length = 0;
    // before trails s by one entry. The front must have a null before, and each later entry must
    // point back to the entry visited just ahead of it.
    for (const PhaseState* s = list.front(); s; before = s, s = s->next, ++length)
        if (s->before != before) return false;
    return length == list.size();
}

std::vector<HaplPair*> linksOf(const ChildLinks& links) {
    return std::vector<HaplPair*>(links.begin(), links.end());
}

std::vector<const PhaseState*> entries(const PhaseStateList& list) {
    std::vector<const PhaseState*> out;
    for (const PhaseState* s = list.front(); s; s = s->next) out.push_back(s);
    return out;
}

// A root of p with itself weighs 0.3 × 0.3 = 0.09, its forward equals that, and it has one
// Identical state. A root of p and q weighs 0.3 × 0.2 = 0.06 and has forward 0.12, twice its
// weight, while its state keeps 0.06 and no flags. backward starts at 1.0.
TEST_F(LatticeTest, RootNodeWeightsForwardAndState) {
    HaploPattern* p = pattern(0, {1}, 0.3);
    HaploPattern* q = pattern(0, {2}, 0.2);

    HaplPair* same = root(p, p);
    EXPECT_DOUBLE_EQ(same->weight, 0.09);
    EXPECT_DOUBLE_EQ(same->forward, 0.09);
    EXPECT_EQ(same->backward, 1.0);
    ASSERT_EQ(same->states.size(), 1);
    EXPECT_EQ(same->states.front()->flags, PhaseState::Identical);
    EXPECT_DOUBLE_EQ(same->states.front()->probability, 0.09);
    EXPECT_EQ(same->states.front()->pair, same);
    EXPECT_EQ(same->states.front()->previous, nullptr);

    HaplPair* different = root(p, q);
    EXPECT_DOUBLE_EQ(different->weight, 0.06);
    EXPECT_DOUBLE_EQ(different->forward, 0.12);
    EXPECT_EQ(different->states.front()->flags, 0);
    EXPECT_DOUBLE_EQ(different->states.front()->probability, 0.06);
}

// Objects of a death test live in statics: the child ends by exit, which destroys statics but
// not the test's own frame, and the leak checker would report whatever that frame held.
HaploPattern valuePattern(const GenotypeData* data, int start, const AlleleVector& alleles) {
    HaploPattern p(data, start);
    for (int a : alleles) p.extendFrom(p, a);
    return p;
}

// Each bad pair ends the process with code 1 and one line of text, matched whole where the regex
// is anchored. shortOne and longOne end at 1 and 2. middleLong differs from shortOne in both start
// and end, yet the message gives only the ends. middle and longOne both end at 2, and the failure
// then names the middle.
TEST(LatticeDeathTest, RootNodeErrors) {
    static const GenotypeData data = makeGenotypeData({{{1, 1, 1}, {2, 2, 2}}});
    static HaploPattern shortOne = valuePattern(&data, 0, {1});
    static HaploPattern longOne = valuePattern(&data, 0, {1, 2});
    static HaploPattern middle = valuePattern(&data, 1, {2});
    static HaploPattern middleLong = valuePattern(&data, 1, {2, 2});
    EXPECT_EXIT(HaplPair(&shortOne, &longOne), ::testing::ExitedWithCode(1),
                "^ERROR: Construct HaplPair from inconsistent HaploPatterns \\(end 1, 2\\) !\n$");
    // The end test comes first.
    EXPECT_EXIT(HaplPair(&shortOne, &middleLong), ::testing::ExitedWithCode(1),
                "inconsistent HaploPatterns \\(end 1, 3\\)");
    EXPECT_EXIT(HaplPair(&middle, &longOne), ::testing::ExitedWithCode(1),
                "^ERROR: Construct HaplPair from middle!\n$");
}

// Two different patterns under a root of r with itself weigh 0.5 × 0.4 = 0.2, giving a state of
// 0.09 × 0.2 = 0.018 that is no longer Identical. Adding the same parent with swap true links the
// node under children[1] and adds another 0.018 to forward. With a cap of 10, the list fills to
// ten entries: the swapped extension of the Identical state comes in at 0.0 with the Swapped flag,
// and eight entries stay empty. Both real states refer to the parent's one state, so its refCount
// is 2.
TEST_F(LatticeTest, HeterozygousStepOutOfIdenticalPath) {
    HaploPattern* r = pattern(0, {1}, 0.3);
    HaploPattern* a = pattern(0, {1, 1}, 0.1, 0.5);
    HaploPattern* b = pattern(0, {1, 2}, 0.1, 0.4);
    HaplPair* parent = root(r, r);
    HaplPair* node = child(a, b, parent, false);
    ASSERT_EQ(node->states.size(), 1);
    EXPECT_DOUBLE_EQ(node->weight, 0.2);
    EXPECT_DOUBLE_EQ(node->states.front()->probability, 0.09 * 0.2);
    EXPECT_EQ(node->states.front()->flags, 0);
    EXPECT_EQ(node->states.front()->previous, parent->states.front());
    EXPECT_EQ(linksOf(parent->children[0]), std::vector<HaplPair*>{node});

    node->addParent(parent, true, 10);
    EXPECT_DOUBLE_EQ(node->forward, 2 * 0.09 * 0.2);
    EXPECT_EQ(linksOf(parent->children[1]), std::vector<HaplPair*>{node});
    std::vector<const PhaseState*> states = entries(node->states);
    ASSERT_EQ(states.size(), 10u);
    EXPECT_DOUBLE_EQ(states[0]->probability, 0.09 * 0.2);
    EXPECT_EQ(states[1]->probability, 0.0);
    EXPECT_EQ(states[1]->flags, PhaseState::Swapped);
    EXPECT_EQ(states[1]->pair, node);
    for (int i = 2; i < 10; ++i) {
        EXPECT_EQ(states[i]->pair, nullptr);
        EXPECT_EQ(states[i]->previous, nullptr);
        EXPECT_EQ(states[i]->flags, 0);
        EXPECT_EQ(states[i]->probability, 0.0);
    }
    EXPECT_EQ(parent->states.front()->refCount, 2);
}

// With the same pattern on both sides the Identical flag survives, and a swapped link adds Swapped
// to it. The probability is the parent's 0.5 × 0.5 times the weight 0.5 × 0.5.
TEST_F(LatticeTest, HomozygousStepKeepsIdenticalAndAddsSwapped) {
    HaploPattern* r = pattern(0, {1}, 0.5);
    HaploPattern* a = pattern(0, {1, 2}, 0.5, 0.5);
    HaplPair* parent = root(r, r);
    HaplPair* kept = child(a, a, parent, false);
    HaplPair* swapped = child(a, a, parent, true);
    EXPECT_EQ(kept->states.front()->flags, PhaseState::Identical);
    EXPECT_EQ(swapped->states.front()->flags, PhaseState::Identical | PhaseState::Swapped);
    EXPECT_DOUBLE_EQ(swapped->states.front()->probability, 0.25 * 0.25);
}

// Merging interleaves by descending probability and puts a target entry ahead of an equal source
// entry, so the two 0.2 entries come target first, and the source is emptied. resize(3) drops the
// last two entries, which releases their references on sourcePrevious[1] and targetPrevious[2].
// The final pushBack shows the tail moved to the new last entry.
TEST(PhaseStateListTest, MergeThenCut) {
    PhaseState targetPrevious[3], sourcePrevious[2];
    PhaseStateList target, source;
    const double targetProbabilities[] = {0.5, 0.2, 0.1};
    const double sourceProbabilities[] = {0.4, 0.2};
    for (int i = 0; i < 3; ++i)
        target.pushBack(new PhaseState(nullptr, &targetPrevious[i], 0, targetProbabilities[i]));
    for (int i = 0; i < 2; ++i)
        source.pushBack(new PhaseState(nullptr, &sourcePrevious[i], 0, sourceProbabilities[i]));

    mergeStates(target, source);
    EXPECT_TRUE(source.empty());
    std::vector<const PhaseState*> merged = entries(target);
    ASSERT_EQ(merged.size(), 5u);
    const PhaseState* expectedPrevious[] = {&targetPrevious[0], &sourcePrevious[0],
                                            &targetPrevious[1], &sourcePrevious[1],
                                            &targetPrevious[2]};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(merged[i]->previous, expectedPrevious[i]) << i;
    EXPECT_EQ(probabilities(target), (std::vector<double>{0.5, 0.4, 0.2, 0.2, 0.1}));
    EXPECT_TRUE(consistent(target));

    target.resize(3);
    EXPECT_EQ(probabilities(target), (std::vector<double>{0.5, 0.4, 0.2}));
    EXPECT_EQ(sourcePrevious[1].refCount, 0);
    EXPECT_EQ(targetPrevious[2].refCount, 0);
    EXPECT_EQ(targetPrevious[1].refCount, 1);
    target.pushBack(new PhaseState(nullptr, &targetPrevious[2], 0, 0.05)); // tail still right
    EXPECT_EQ(target.size(), 4);
}

TEST(PhaseStateListTest, StableSortAndMergeIntoUnsortedTarget) {
    PhaseState previous[4];
    PhaseStateList list;
    const double values[] = {0.1, 0.3, 0.1, 0.3};
    for (int i = 0; i < 4; ++i) list.pushBack(new PhaseState(nullptr, &previous[i], 0, values[i]));
    // Stable and descending: the two 0.3 entries keep their order, 1 then 3, ahead of 0 then 2.
    sortStatesByProbability(list);
    std::vector<const PhaseState*> sorted = entries(list);
    const PhaseState* order[] = {&previous[1], &previous[3], &previous[0], &previous[2]};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sorted[i]->previous, order[i]) << i;

    // A 0.0 between positive entries takes a later source entry in front of it.
    PhaseStateList target, source;
    for (double p : {0.5, 0.0, 0.3}) target.pushBack(new PhaseState(nullptr, nullptr, 0, p));
    source.pushBack(new PhaseState(nullptr, nullptr, 0, 0.2));
    // The source's 0.2 passes 0.5 and goes in front of 0.0, the first target entry smaller than
    // it. The 0.3 behind that point is never compared.
    mergeStates(target, source);
    EXPECT_EQ(probabilities(target), (std::vector<double>{0.5, 0.2, 0.0, 0.3}));
}

// The sort relinks in place: lengths around the merge widths, many ties, and the links and tail
// right afterwards; the order is that of std::stable_sort.
TEST(PhaseStateListTest, SortMatchesStableSortAtEveryLength) {
    // Values come only from 0, 0.25, 0.5 and 0.75, so every list has many ties; the fixed seed
    // keeps runs repeatable.
    std::mt19937 random(7);
    for (int length : {2, 3, 5, 8, 9, 16, 17, 31, 100}) {
        // One slot more than the length, for the entry pushed after the sort to check the tail.
        std::vector<PhaseState> previous(static_cast<size_t>(length) + 1);
        PhaseStateList list;
        std::vector<std::pair<double, const PhaseState*>> expected;
        for (int i = 0; i < length; ++i) {
            const double p = static_cast<double>(random() % 4) / 4.0;
            list.pushBack(new PhaseState(nullptr, &previous[i], 0, p));
            expected.emplace_back(p, &previous[i]);
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        sortStatesByProbability(list);
        std::vector<std::pair<double, const PhaseState*>> actual;
        for (const PhaseState* s = list.front(); s; s = s->next)
            actual.emplace_back(s->probability, s->previous);
        EXPECT_EQ(actual, expected) << "length " << length;
        EXPECT_TRUE(consistent(list)) << "length " << length;
        list.pushBack(new PhaseState(nullptr, &previous[length], 0, 1.0));
        EXPECT_EQ(entries(list).back()->previous, &previous[length]) << "length " << length;
        list.clear();
    }
}

// Both parents give a state of 0.25 × 1.0 = 0.25. With a cap of 1 the tie keeps the state from
// parent1, so parent2's state gains no reference, yet forward still sums both paths to 0.5.
TEST_F(LatticeTest, CapOneKeepsTheStateItHadOnATie) {
    HaploPattern* p1 = pattern(0, {1}, 0.5);
    HaploPattern* p2 = pattern(0, {2}, 0.5);
    HaploPattern* a = pattern(1, {1}, 0.5, 1.0);
    HaplPair* parent1 = root(p1, p1);
    HaplPair* parent2 = root(p2, p2);
    HaplPair* node = child(a, a, parent1, false);
    node->addParent(parent2, false, 1);
    ASSERT_EQ(node->states.size(), 1);
    EXPECT_EQ(node->states.front()->previous, parent1->states.front());
    EXPECT_EQ(parent2->states.front()->refCount, 0);
    EXPECT_DOUBLE_EQ(node->forward, 0.5);
}

// The root's own state is cleared and replaced by two hand-made ones. Collecting doubles the plain
// state, 0.3 to 0.6, and keeps the Identical one at 0.2. Each copy points at its original as
// previous, and the second copy has no pair and no flags. Clearing the collected list releases the
// copies' references on the originals.
TEST_F(LatticeTest, CollectStatesDoublesAllButIdenticalPaths) {
    HaplPair* node = root(pattern(0, {1}, 0.5), pattern(0, {2}, 0.5));
    node->states.clear();
    node->states.pushBack(new PhaseState(node, nullptr, 0, 0.3));
    node->states.pushBack(new PhaseState(node, nullptr, PhaseState::Identical, 0.2));
    PhaseStateList collected;
    node->collectStates(collected);
    EXPECT_EQ(probabilities(collected), (std::vector<double>{0.6, 0.2}));
    std::vector<const PhaseState*> copies = entries(collected);
    EXPECT_EQ(copies[0]->previous, node->states.front());
    EXPECT_EQ(copies[1]->pair, nullptr);
    EXPECT_EQ(copies[1]->flags, 0);
    EXPECT_EQ(node->states.front()->refCount, 1);
    collected.clear();
    EXPECT_EQ(node->states.front()->refCount, 0);
}

// The leaf has no children, so its backward sum is 0.0. Once the leaf's backward is set to 1.0,
// the parent, which reaches the leaf through both children[0] and children[1], adds the leaf's
// weight of 0.5 × 0.4 = 0.2 twice.
TEST_F(LatticeTest, BackwardSumsBothChildVectors) {
    HaploPattern* r = pattern(0, {1}, 0.5);
    HaplPair* parent = root(r, pattern(0, {2}, 0.5));
    HaplPair* leaf = child(pattern(1, {1}, 0.5, 0.5), pattern(1, {2}, 0.5, 0.4), parent, false);
    leaf->addParent(parent, true, 1);
    leaf->updateBackward();
    EXPECT_EQ(leaf->backward, 0.0);
    leaf->backward = 1.0;
    parent->updateBackward();
    EXPECT_DOUBLE_EQ(parent->backward, 2 * 0.2);
}

// The child extends both parent states, so at first nothing can be pruned. After the child's list
// is cut to one entry, the 0.1 state has no reference left; it is removed, and the call returns a
// count of 1. The surviving state keeps the child's one reference, and pushBack shows the tail was
// fixed after the last entry was unlinked.
TEST_F(LatticeTest, PruneRemovesOnlyUnreferencedStates) {
    HaploPattern* r = pattern(0, {1}, 0.5);
    HaplPair* parent = root(r, r);
    parent->states.pushBack(new PhaseState(parent, nullptr, 0, 0.1)); // nobody extends it
    HaplPair* node = child(pattern(1, {1}, 0.5), pattern(1, {1}, 0.5), parent, false);
    EXPECT_EQ(parent->states.size(), 2);
    std::vector<PhaseState*> unreferenced;
    EXPECT_EQ(pruneDeadStates({parent}, unreferenced), 0); // the child refers to both
    node->states.resize(1);
    EXPECT_EQ(pruneDeadStates({parent}, unreferenced), 1);
    EXPECT_TRUE(unreferenced.empty()); // the root state referred to nothing
    ASSERT_EQ(parent->states.size(), 1);
    EXPECT_EQ(parent->states.front()->refCount, 1);
    parent->states.pushBack(new PhaseState()); // the tail moved correctly
    EXPECT_EQ(parent->states.size(), 2);
}

// A root traced alone fills each haplotype with its pattern's alleles and -1 at the third marker,
// which is one missing allele on each side. pairWeight is 0.5, twice the 0.25 state probability,
// and likelihood stays 0.0. In the swapped child, the first haplotype reads 3, 4, 5, and all three
// markers differ.
TEST_F(LatticeTest, TraceBackRootAndSwappedPath) {
    HaploPattern* p = pattern(0, {1, 2}, 0.5);
    HaploPattern* q = pattern(0, {3, 4}, 0.5);
    HaplPair* start = root(p, q);
    Genotype fromRoot = traceBackPhase(*start->states.front());
    EXPECT_EQ(fromRoot.haplotypes[0].alleles, (AlleleVector{1, 2, -1}));
    EXPECT_EQ(fromRoot.haplotypes[1].alleles, (AlleleVector{3, 4, -1}));
    EXPECT_DOUBLE_EQ(fromRoot.pairWeight, 0.5);
    EXPECT_EQ(fromRoot.numMissingAlleles, 2);
    EXPECT_EQ(fromRoot.likelihood, 0.0);

    HaplPair* next = child(pattern(2, {5}, 0.5), pattern(2, {6}, 0.5), start, true);
    Genotype path = traceBackPhase(*next->states.front());
    EXPECT_EQ(path.haplotypes[0].alleles, (AlleleVector{3, 4, 5}));
    EXPECT_EQ(path.haplotypes[1].alleles, (AlleleVector{1, 2, 6}));
    EXPECT_EQ(path.numHeterozygous, 3);

    // A path through a filler leaves every earlier marker missing.
    PhaseState filler;
    // A previous entry with no pair stops the trace, and pairWeight follows this state's 0.0.
    PhaseState last(next, &filler, 0, 0.0);
    Genotype cut = traceBackPhase(last);
    EXPECT_EQ(cut.haplotypes[0].alleles, (AlleleVector{-1, -1, 5}));
    EXPECT_EQ(cut.haplotypes[1].alleles, (AlleleVector{-1, -1, 6}));
    EXPECT_EQ(cut.pairWeight, 0.0);
}

// A full list skips the extensions that a merge would cut at once; the result must be the one
// the plain extend, sort, merge and cut gives.
TEST_F(LatticeTest, AddParentMatchesPlainMergeOnRandomStates) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 6);
    HaploPattern* p = pattern(0, {1}, 1.0);
    HaploPattern* q = pattern(0, {2}, 1.0);
    HaploPattern* a = pattern(1, {1}, 1.0, 0.5);
    HaploPattern* b = pattern(1, {2}, 1.0, 0.5);
    for (int round = 0; round < 200; ++round) {
        const int cap = 1 + round % 4;
        HaplPair* first = root(p, q);
        HaplPair* second = root(p, q);
        for (HaplPair* parent : {first, second}) {
            parent->states.clear();
            for (int i = 0, n = 1 + value(random) % cap; i < n; ++i) {
                PhaseState* state = new PhaseState(parent, nullptr, 0, value(random) / 8.0);
                state->owner = parent;
                parent->states.pushBack(state);
            }
        }
        HaplPair* node = child(a, b, first, false);
        node->states.resize(cap);
        std::vector<std::pair<double, const PhaseState*>> expected;
        for (const PhaseState* s = node->states.front(); s; s = s->next)
            expected.emplace_back(s->probability, s->previous);
        std::vector<std::pair<double, const PhaseState*>> extended;
        for (const PhaseState* s = second->states.front(); s; s = s->next)
            extended.emplace_back(s->probability * 0.25, s);
        std::stable_sort(extended.begin(), extended.end(),
                         [](const auto& x, const auto& y) { return x.first > y.first; });
        size_t cursor = 0;
        for (const auto& entry : extended) {
            while (cursor < expected.size() && !(entry.first > expected[cursor].first)) ++cursor;
            expected.insert(expected.begin() + cursor++, entry);
        }
        expected.resize(cap, {0.0, nullptr});

        node->addParent(second, false, cap);
        std::vector<std::pair<double, const PhaseState*>> actual;
        for (const PhaseState* s = node->states.front(); s; s = s->next)
            actual.emplace_back(s->probability, s->previous);
        ASSERT_EQ(actual, expected) << "round " << round;
        ASSERT_TRUE(consistent(node->states));
        // Pruning unlinks entries anywhere in the list.
        std::vector<PhaseState*> unreferenced;
        // States of the second root that no child state took have refCount 0. After pruning they
        // are gone, and every survivor is still referenced.
        for (const PhaseState* s = second->states.front(); s; s = s->next)
            if (s->refCount == 0) unreferenced.push_back(const_cast<PhaseState*>(s));
        pruneUnreferencedStates(unreferenced);
        ASSERT_TRUE(unreferenced.empty());
        ASSERT_TRUE(consistent(second->states));
        for (const PhaseState* s = second->states.front(); s; s = s->next)
            ASSERT_GT(s->refCount, 0);
    }
}

} // namespace

namespace {

struct Chunk {
    double payload[3];
};

// Released chunks come back last released first; a reset hands out the kept blocks again from
// their start instead of taking new ones.
TEST(ChunkArenaTest, ReuseAndReset) {
    ChunkArena<Chunk> arena;
    std::vector<void*> first;
    for (int i = 0; i < 100; ++i) first.push_back(arena.allocate()); // spans three blocks
    EXPECT_EQ(arena.live(), 100u);
    arena.release(first[7]);
    arena.release(first[40]);
    EXPECT_EQ(arena.allocate(), first[40]);
    EXPECT_EQ(arena.allocate(), first[7]);
    EXPECT_TRUE(arena.owns(first[99]));
    // A stack object lies outside every block, so owns rejects it.
    Chunk outside;
    EXPECT_FALSE(arena.owns(&outside));

    arena.release(first[3]);
    arena.reset();
    EXPECT_EQ(arena.live(), 0u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(arena.allocate(), first[i]) << i;
    EXPECT_TRUE(arena.owns(arena.allocate())); // a new block after the kept ones
}

} // namespace

namespace {

// The index agrees with a map through two growths, overwrites, a clear and a refill; the two
// orders of a pair are different keys.
TEST(PairIndexTest, AgreesWithAMapAcrossGrowthAndClear) {
    // find answers -1 before any insert. Each round draws 300 random pairs from a 40 × 40 grid, so
    // some pairs repeat, and a later insert must overwrite the earlier value just as the map's
    // assignment does. All 1600 pairs are then checked, present or not. After clear no earlier key
    // remains, and the second round refills the same index.
    PairIndex index;
    EXPECT_EQ(index.find(0, 0), -1); // no table yet
    std::mt19937 random(3);
    for (int round = 0; round < 2; ++round) {
        std::map<std::pair<int, int>, int> expected;
        for (int i = 0; i < 300; ++i) {
            const int lower = static_cast<int>(random() % 40);
            const int higher = static_cast<int>(random() % 40);
            index.insert(lower, higher, i);
            expected[{lower, higher}] = i;
        }
        for (int lower = 0; lower < 40; ++lower)
            for (int higher = 0; higher < 40; ++higher) {
                const auto found = expected.find({lower, higher});
                ASSERT_EQ(index.find(lower, higher), found == expected.end() ? -1 : found->second)
                    << "round " << round << " pair " << lower << "," << higher;
            }
        index.clear();
        for (const auto& entry : expected)
            ASSERT_EQ(index.find(entry.first.first, entry.first.second), -1);
    }
}

} // namespace
