/*
 * Stores patterns in tries with one root per marker boundary, descending one marker per level by
 * allele index. Both insertions share one recursion. A missing allele in a pattern enters it along
 * every allele of its marker. The lookups start at a boundary's root and move toward earlier
 * markers, keeping the longest pattern met. Every non-root node comes from the shared pool and is
 * freed by deleting its subtree.
 */
#include "engine/pattern_tree.h"

NodePool<PatternTreeNode> PatternTreeNode::pool;

// Each child is copied recursively and re-parented to this copy. Only the top node keeps other's
// parent. The roots vector uses this constructor to copy its empty prototype.
PatternTreeNode::PatternTreeNode(const PatternTreeNode& other)
    : parent(other.parent), children(other.children.size(), nullptr), pattern(other.pattern) {
    for (std::size_t j = 0; j < other.children.size(); ++j) {
        if (!other.children[j]) continue;
        children[j] = new PatternTreeNode(*other.children[j]);
        children[j]->parent = this;
    }
}

PatternTreeNode::~PatternTreeNode() {
    for (PatternTreeNode* child : children) delete child;
}

// Slots past n are deleted before the vector shrinks, so cut subtrees are freed. The remaining
// children then get n slots too.
void PatternTreeNode::resizeChildren(unsigned n) {
    for (std::size_t j = n; j < children.size(); ++j) delete children[j];
    children.resize(n, nullptr);
    for (PatternTreeNode* child : children)
        if (child) child->resizeChildren(n);
}

PatternTree::PatternTree(const GenotypeData* data)
    : data(data), roots(static_cast<std::size_t>(data->numMarkers) + 1, PatternTreeNode()) {
    unsigned slots = static_cast<unsigned>(data->maxAlleleCount());
    for (PatternTreeNode& root : roots) root.resizeChildren(slots);
}

PatternTreeNode* PatternTree::newChild(PatternTreeNode& node) {
    PatternTreeNode* child = new PatternTreeNode();
    child->parent = &node;
    // A child gets its parent's slot count, so every level keeps the roots' width.
    child->children.assign(node.children.size(), nullptr);
    return child;
}

void PatternTree::insertBackward(PatternTreeNode& node, HaploPattern* pattern, int k) {
    insertAlong(node, pattern, k, false);
}

void PatternTree::insertForward(PatternTreeNode& node, HaploPattern* pattern, int k) {
    insertAlong(node, pattern, k, true);
}

void PatternTree::insertAlong(PatternTreeNode& node, HaploPattern* pattern, int k, bool forward) {
    // For length 3 and k = 3, 2, 1, the backward walk reads positions 2, 1, 0 and the forward walk
    // reads 0, 1, 2.
    int position = forward ? pattern->length() - k : k - 1;
    int marker = pattern->start + position;
    int a = pattern->alleleIndex(position);
    int first = a, last = a + 1; // the branch set, as a range of allele indexes
    if (a < 0) {
        first = 0;
        last = static_cast<int>(data->alleleTables[marker].size());
    }
    for (int j = first; j < last; ++j) {
        // A slot the node does not have cannot hold this allele.
        if (j >= static_cast<int>(node.children.size())) break;
        PatternTreeNode*& child = node.children[j];
        if (!child) child = newChild(node);
        // At the last allele the pattern is attached. A later pattern on the same path replaces
        // it.
        if (k == 1)
            child->pattern = pattern;
        else
            insertAlong(*child, pattern, k - 1, forward);
    }
}

HaploPattern* PatternTree::findLongestMatch(int end, const AlleleVector& h, int offset,
                                            int maxLength) const {
    long long size = static_cast<long long>(h.size());
    // The query must cover marker end - 1. With offset 2 and five alleles, end may be 3 to 7.
    if (end <= offset || end > offset + size) return nullptr;
    int avail = end - offset;
    if (maxLength <= 0 || maxLength > avail) maxLength = avail;
    return walk(roots[end], h, avail - 1, end - 1, maxLength);
}

namespace {

// Only a strictly longer match replaces the best so far.
inline void keepLonger(HaploPattern*& best, HaploPattern* candidate) {
    // A null candidate never replaces a best. An equally long one keeps the earlier match.
    if (!best || (candidate && candidate->length() > best->length())) best = candidate;
}

} // namespace

HaploPattern* PatternTree::walk(const PatternTreeNode& node, const AlleleVector& h, int position,
                                int marker, int depth) const {
    // Starting from this node's pattern keeps a shorter match when no child leads further.
    HaploPattern* best = node.pattern;
    int allele = h[position];
    int first, last;
    if (allele >= 0) {
        first = data->alleleIndex(marker, allele);
        if (first < 0) return best; // not in the table: no slot leads on
        last = first + 1;
    } else {
        first = 0;
        last = static_cast<int>(data->alleleTables[marker].size());
    }
    for (int c = first; c < last && c < static_cast<int>(node.children.size()); ++c) {
        const PatternTreeNode* child = node.children[c];
        if (!child) continue;
        HaploPattern* match =
            depth <= 1 ? child->pattern : walk(*child, h, position - 1, marker - 1, depth - 1);
        keepLonger(best, match);
    }
    return best;
}

HaploPattern* PatternTree::findLongestIndexMatch(int end, const std::vector<int>& indexes,
                                                 int offset, int maxLength) const {
    long long size = static_cast<long long>(indexes.size());
    if (end <= offset || end > offset + size) return nullptr;
    int avail = end - offset;
    if (maxLength <= 0 || maxLength > avail) maxLength = avail;
    // One child per level; a pattern at depth d has d alleles, so the deepest one wins.
    const PatternTreeNode* node = &roots[end];
    HaploPattern* best = node->pattern;
    // Each step reads the allele one marker earlier. After d steps the node spells d alleles, and
    // a pattern there is the longest found so far.
    for (int depth = 0, position = avail - 1; depth < maxLength; ++depth, --position) {
        const int c = indexes[position];
        // A missing or unknown index ends the walk, and the best match so far stands.
        if (c < 0 || c >= static_cast<int>(node->children.size())) break;
        node = node->children[c];
        if (!node) break;
        if (node->pattern) best = node->pattern;
    }
    return best;
}

void PatternTree::insertIndexedBackward(HaploPattern* pattern, const std::vector<int>& indexes) {
    PatternTreeNode* node = &roots[pattern->end()];
    for (int i = pattern->length() - 1; i >= 0; --i) {
        const int j = indexes[i];
        // An out-of-range index returns before the pattern is attached. Nodes already made stay in
        // the tree.
        if (j < 0 || j >= static_cast<int>(node->children.size())) return;
        PatternTreeNode*& child = node->children[j];
        if (!child) child = newChild(*node);
        node = child;
    }
    node->pattern = pattern;
}
