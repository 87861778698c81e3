/*
 * Tests the pattern tree: one root per marker boundary, with child slots indexed by allele index.
 * A pattern is stored either backward from the root at its end or forward from the root at its
 * start, and findLongestMatch walks a query backward from an end boundary and returns the longest
 * stored pattern on that path. Helpers build a pattern allele by allele, insert it backward at
 * roots[end], and follow a path of slot indexes from a root. Further tests cover missing alleles
 * (-1), deep node copies, shrinking child slots and nodes reused through PatternTreeNode::pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "engine/pattern_tree.h"
#include "test_pattern_data.h"

namespace {

// In these tables allele values 1, 2 and 3 sit in slots 0, 1 and 2, so a path lists slot indexes,
// one lower than the alleles.
constexpr int A = 1, B = 2, C = 3;

// Four markers with alleles 1, 2 and 3 everywhere.
GenotypeData threeAlleles() {
    return makeGenotypeData({{{1, 1, 1, 1}, {2, 2, 2, 2}}, {{3, 3, 3, 3}, {3, 3, 3, 3}}});
}

std::unique_ptr<HaploPattern> makePattern(const GenotypeData* data, int start,
                                          const AlleleVector& alleles) {
    std::unique_ptr<HaploPattern> p(new HaploPattern(data, start));
    for (int a : alleles) p->extendFrom(*p, a);
    return p;
}

void insertBackward(PatternTree& tree, HaploPattern* p) {
    // Inserts at the root of the pattern's end boundary and walks its whole length back toward its
    // start.
    tree.insertBackward(tree.roots[p->end()], p, p->length());
}

// Nodes on the path from the root, one per allele index.
const PatternTreeNode* follow(const PatternTreeNode& root, const std::vector<int>& indexes) {
    const PatternTreeNode* node = &root;
    for (int j : indexes) {
        // A null node, or an index past the slot count, ends the walk with null instead of reading
        // out of range.
        if (!node || j >= static_cast<int>(node->children.size())) return nullptr;
        node = node->children[j];
    }
    return node;
}

TEST(PatternTreeTest, OneRootPerBoundaryWithTheLargestAlleleCount) {
    GenotypeData data = makeGenotypeData(
        {{{1, 1, 1, 1}, {2, 3, 2, 2}}, {{1, 2, 1, 1}, {1, 1, 1, 1}}}); // 2, 3, 2, 2 alleles
    PatternTree tree(&data);
    // Four markers give five boundaries, 0 to 4, and every root gets slots for the largest allele
    // count, 3.
    ASSERT_EQ(tree.roots.size(), 5u);
    for (const PatternTreeNode& root : tree.roots) {
        EXPECT_EQ(root.children.size(), 3u);
        EXPECT_EQ(root.parent, nullptr);
        EXPECT_EQ(root.pattern, nullptr);
    }
    auto p = makePattern(&data, 2, {1, 2}); // markers with two alleles still get three slots
    insertBackward(tree, p.get());
    const PatternTreeNode* node = follow(tree.roots[4], {1});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->children.size(), 3u);
    EXPECT_EQ(node->parent, &tree.roots[4]);
}

TEST(PatternTreeTest, LongestMatchPrefersTheLongerPattern) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto a = makePattern(&data, 3, {A});
    auto ba = makePattern(&data, 2, {B, A});
    insertBackward(tree, a.get());
    insertBackward(tree, ba.get());

    // The query starts at offset 1, so x is the allele at marker 1, which no stored pattern
    // reaches; its value cannot change a result.
    const int x = C;
    EXPECT_EQ(tree.findLongestMatch(4, {x, B, A}, 1, 0), ba.get());
    EXPECT_EQ(tree.findLongestMatch(4, {x, C, A}, 1, 0), a.get());
    // With the fourth argument 1 the same queries return a instead of ba, while 0 and 7 return ba.
    EXPECT_EQ(tree.findLongestMatch(4, {x, B, A}, 1, 1), a.get());
    EXPECT_EQ(tree.findLongestMatch(4, {x, C, A}, 1, 1), a.get());
    EXPECT_EQ(tree.findLongestMatch(4, {x, B, A}, 1, 7), ba.get()); // beyond the segment
    // The match never starts before the offset.
    EXPECT_EQ(tree.findLongestMatch(4, {B, A}, 2, 0), ba.get());
    EXPECT_EQ(tree.findLongestMatch(4, {A}, 3, 0), a.get());
}

TEST(PatternTreeTest, LongestMatchIsNullOutsideTheSegmentOrWithoutPattern) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto a = makePattern(&data, 3, {A});
    insertBackward(tree, a.get());
    EXPECT_EQ(tree.findLongestMatch(1, {A, A, A}, 1, 0), nullptr); // end == offset
    EXPECT_EQ(tree.findLongestMatch(4, {A, A}, 1, 0), nullptr);    // end > offset + size
    EXPECT_EQ(tree.findLongestMatch(4, {A, A, B}, 1, 0), nullptr); // no pattern ends in B
    EXPECT_EQ(tree.findLongestMatch(3, {A, A}, 1, 0), nullptr);    // nothing ends at 3
    EXPECT_EQ(tree.findLongestMatch(4, {A, A, 9}, 1, 0), nullptr); // allele not in the table
}

TEST(PatternTreeTest, MissingQueryAllelesTakeTheFirstOfEquallyLongMatches) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto ca = makePattern(&data, 2, {C, A});
    auto ba = makePattern(&data, 2, {B, A});
    auto bba = makePattern(&data, 1, {B, B, A});
    insertBackward(tree, ca.get());
    insertBackward(tree, ba.get());
    EXPECT_EQ(tree.findLongestMatch(4, {-1, A}, 2, 0), ba.get()); // lower allele index first
    insertBackward(tree, bba.get());
    // Two missing markers let bba's three-allele path match, and it beats the two-allele patterns.
    EXPECT_EQ(tree.findLongestMatch(4, {-1, -1, A}, 1, 0), bba.get()); // longer wins
    // C at marker 1 rules out bba, and the missing marker 2 again picks ba over ca.
    EXPECT_EQ(tree.findLongestMatch(4, {C, -1, A}, 1, 0), ba.get());
}

TEST(PatternTreeTest, SecondPatternWithTheSameRunReplacesTheFirst) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto first = makePattern(&data, 1, {A, B});
    auto second = makePattern(&data, 1, {A, B});
    insertBackward(tree, first.get());
    insertBackward(tree, second.get());
    EXPECT_EQ(tree.findLongestMatch(3, {A, B}, 1, 0), second.get());
}

TEST(PatternTreeTest, BackwardAndForwardInsertionPaths) {
    GenotypeData data = makeGenotypeData({{{1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2}}});
    auto p = makePattern(&data, 2, {1, 2, 2}); // markers 2 to 4, end 5
    {
        PatternTree tree(&data);
        insertBackward(tree, p.get());
        // Backward from boundary 5 the path reads marker 4 first: alleles 2, 2, 1, slots 1, 1, 0.
        // Only the last node holds the pattern.
        const PatternTreeNode* last = follow(tree.roots[5], {1, 1, 0}); // 2, 2, then 1
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->pattern, p.get());
        EXPECT_EQ(follow(tree.roots[5], {1})->pattern, nullptr);
        EXPECT_EQ(follow(tree.roots[5], {1, 1})->pattern, nullptr);
        // Backward insertion touches only the root at the end boundary; every other root keeps
        // empty slots.
        for (int r = 0; r < 6; ++r) {
            if (r == 5) continue;
            for (const PatternTreeNode* child : tree.roots[r].children) EXPECT_EQ(child, nullptr);
        }
    }
    {
        PatternTree tree(&data);
        tree.insertForward(tree.roots[2], p.get(), p->length());
        // Forward from boundary 2 the slots follow the alleles in order, 1, 2, 2, and three parent
        // steps lead back to that root.
        const PatternTreeNode* last = follow(tree.roots[2], {0, 1, 1});
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->pattern, p.get());
        EXPECT_EQ(last->parent->parent->parent, &tree.roots[2]);
    }
}

TEST(PatternTreeTest, MissingPatternAllelesBranchOverTheTable) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto p = makePattern(&data, 2, {-1, A});
    insertBackward(tree, p.get());
    // The -1 at marker 2 places the pattern under all three slots below A at marker 3.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(follow(tree.roots[4], {0, j})->pattern, p.get());
}

TEST(PatternTreeTest, NodeCopyIsDeepAndSharesPatterns) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto p = makePattern(&data, 1, {A, B, C});
    insertBackward(tree, p.get());
    // The copy gets new nodes whose parent pointers point into the copy, but it stores the same
    // pattern pointers as the original.
    PatternTreeNode copy(tree.roots[4]);
    const PatternTreeNode* original = follow(tree.roots[4], {2, 1, 0});
    const PatternTreeNode* copied = follow(copy, {2, 1, 0});
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, original);
    EXPECT_EQ(copied->pattern, p.get());
    EXPECT_EQ(follow(copy, {2})->parent, &copy);
    EXPECT_EQ(copied->parent, follow(copy, {2, 1}));
}

TEST(PatternTreeTest, ResizeChildrenDropsSlotsBelowTheWholeSubtree) {
    GenotypeData data = threeAlleles();
    PatternTree tree(&data);
    auto p = makePattern(&data, 2, {A, C});
    auto q = makePattern(&data, 2, {C, A});
    insertBackward(tree, p.get());
    insertBackward(tree, q.get());
    // Shrinking the root to two slots drops the C slot and, below the A node, q's C slot as well.
    tree.roots[4].resizeChildren(2);
    EXPECT_EQ(tree.roots[4].children.size(), 2u);
    EXPECT_EQ(tree.roots[4].children[1], nullptr); // the C branch went with slot 2
    const PatternTreeNode* a = follow(tree.roots[4], {0});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->children.size(), 2u);
    EXPECT_EQ(a->children[0], nullptr); // q's C before the A
}

TEST(PatternTreeTest, DestroyedTreesGiveTheirNodesToTheNextTree) {
    GenotypeData data = threeAlleles();
    auto p = makePattern(&data, 0, {A, B, C, A});
    auto q = makePattern(&data, 0, {C, B, A, A});
    std::set<const void*> released;
    {
        PatternTree tree(&data);
        insertBackward(tree, p.get());
        insertBackward(tree, q.get());
        // p's path is A, C, B, A backward and q's is A, A, B, C, so they share only the first A
        // node: 4 + 3 = 7 nodes.
        for (const std::vector<int>& path : {std::vector<int>{0, 2, 1, 0}, {0, 0, 1, 2}})
            for (std::size_t d = 1; d <= path.size(); ++d) {
                const PatternTreeNode* node =
                    follow(tree.roots[4], std::vector<int>(path.begin(), path.begin() + d));
                EXPECT_TRUE(PatternTreeNode::pool.owns(const_cast<PatternTreeNode*>(node)));
                released.insert(node);
            }
        EXPECT_EQ(released.size(), 7u); // the two paths share their first node
    }
    // The next tree's nodes along p's path all come from the set released by the destroyed tree.
    PatternTree next(&data);
    insertBackward(next, p.get());
    for (const std::vector<int>& path : {std::vector<int>{0}, {0, 2}, {0, 2, 1}, {0, 2, 1, 0}})
        EXPECT_EQ(released.count(follow(next.roots[4], path)), 1u);
}

} // namespace
