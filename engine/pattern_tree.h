#ifndef VARNEL_ENGINE_PATTERN_TREE_H
#define VARNEL_ENGINE_PATTERN_TREE_H

#include <cstddef>
#include <vector>

#include "data/allele.h"
#include "data/genotype_data.h"
#include "engine/haplo_pattern.h"
#include "engine/node_pool.h"

// One node of a PatternTree: the path from its root spells a run of alleles, one per level.
class PatternTreeNode {
public:
    PatternTreeNode* parent = nullptr;      // null for a root
    std::vector<PatternTreeNode*> children; // owned; by allele index of the next level's marker
    HaploPattern* pattern = nullptr;        // not owned; the pattern spelling exactly this path

    PatternTreeNode() = default;
    // Deep copy: new pooled children, the same patterns, the same parent as other.
    PatternTreeNode(const PatternTreeNode& other);
    PatternTreeNode& operator=(const PatternTreeNode&) = delete;
    ~PatternTreeNode(); // deletes the subtree; never touches the patterns

    // Gives this node and every node below it exactly n child slots.
    void resizeChildren(unsigned n);

    // Nodes below the roots come from here; the roots are held by value in their tree.
    static NodePool<PatternTreeNode> pool;
    static void* operator new(std::size_t) { return pool.allocate(); }
    static void operator delete(void* chunk) { pool.release(chunk); }
};

// A trie of patterns with one root per marker boundary. Backward (root = end marker, alleles
// entered from the last to the first) for the successor and partner lookups; forward (root =
// start marker, first to last) for the exact estimate. The miner's backward tree holds every
// pattern after linking by the tree walk, but after linking through suffixes only the patterns
// ending at the first row's boundary (the minimum length of start marker 0), the lattice's only
// lookups then.
class PatternTree {
public:
    const GenotypeData* data;           // not owned; its allele tables key the children
    std::vector<PatternTreeNode> roots; // numMarkers + 1, each with maxAlleleCount slots

    explicit PatternTree(const GenotypeData* data);
    PatternTree(const PatternTree&) = delete;
    PatternTree& operator=(const PatternTree&) = delete;

    // Enters pattern below node along its alleles k - 1 down to 0; called with the root of the
    // pattern's end marker and k = its length.
    void insertBackward(PatternTreeNode& node, HaploPattern* pattern, int k);
    // Enters pattern below node along its alleles length - k up to length - 1; called with the
    // root of the pattern's start marker and k = its length.
    void insertForward(PatternTreeNode& node, HaploPattern* pattern, int k);

    // Longest pattern of a backward tree ending at boundary end whose alleles fit h, where
    // h[i] is the allele at marker offset + i; at most maxLength alleles (<= 0: no limit).
    // Among equally long matches through missing alleles of h, the first in walk order wins.
    HaploPattern* findLongestMatch(int end, const AlleleVector& h, int offset, int maxLength) const;

    // insertBackward (from the root of the pattern's end, over its whole length) for a pattern
    // of known alleles whose allele indexes are given, indexes[i] for allele i.
    void insertIndexedBackward(HaploPattern* pattern, const std::vector<int>& indexes);
    // findLongestMatch for a query of known alleles given as allele indexes of their markers
    // (indexes[i] at marker offset + i), as the indexing of mined patterns asks it.
    HaploPattern* findLongestIndexMatch(int end, const std::vector<int>& indexes, int offset,
                                        int maxLength) const;

private:
    PatternTreeNode* newChild(PatternTreeNode& node);
    // Shared walk of both insertions; forward takes the alleles from the first on.
    void insertAlong(PatternTreeNode& node, HaploPattern* pattern, int k, bool forward);
    HaploPattern* walk(const PatternTreeNode& node, const AlleleVector& h, int position, int marker,
                       int depth) const;
};

#endif
