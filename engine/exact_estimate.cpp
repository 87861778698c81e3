#include "engine/exact_estimate.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "engine/pattern_tree.h"

// Posterior pattern counts: for every genotype the lattice is rebuilt, a backward pass run over
// it, and a forward tree of the listed patterns walked along it, carrying the masses of the
// paths whose haplotypes carry each tree path.
//
// Scaling: the resolver keeps row k's forward probabilities as true x 2^rowExponents[k]. The
// masses carried here are scaled the same way, and the backward pass keeps row k's values as
// true x 2^(rowExponents[M] - rowExponents[k] + backwardExponents[k]), so that
//     forward-type mass x backward x 2^-backwardExponents[k] / scaledGenotypeProbability
// is a node's true posterior whatever the length of the marker run.

namespace {

// The backward pass rescales a row whose largest value leaves [2^-256, 2^256].
const int BackwardExponentLimit = 256;

} // namespace

// Contiguous copies of what the walk reads from the lattice of one genotype, and the buffers
// of the walk; lives for one estimate.
struct ExactScratch {
    // What the walk reads of one node, in one place
    struct Node {
        double weight;
        double backward;
        int firstLast; // the first pattern's allele at the row's marker
        int secondLast;
    };
    struct Row {
        std::vector<Node> nodes;
        std::vector<int> childBegin; // per node, into children; one more entry at the end
        std::vector<int> childSplit; // per node: first entry that came from children[1]
        std::vector<int> children;   // positions in the next row, one entry per link
        int step = 0;                // forward exponent of this row minus that of the row before
        int shareExponent = 0;       // share = sum of mass x backward / T x 2^shareExponent
    };

    std::vector<Row> rows;
    PairIndex positions; // nodes of the next row by their two pattern indexes

    // The forward tree laid out in preorder, so that the walk reads it and its sums front to
    // back instead of chasing tree nodes and patterns all over the pools.
    struct TreeNode {
        bool hasPattern;
        int allele;     // of the edge into the node, at the node's marker
        int childBegin; // into treeChildren, in allele-index order
        int childEnd;
    };
    std::vector<TreeNode> tree;
    std::vector<int> treeChildren;
    std::vector<int> rootBegin, rootEnd;     // per start marker, into treeChildren
    std::vector<double> carried;             // per tree node: summed shares of its path
    std::vector<double> parentCarried;       // per tree node: summed shares of the path one shorter
    std::vector<HaploPattern*> treePatterns; // per tree node: its pattern or null

    // Scatter buffer for the row being reached, by position
    struct Mass {
        double both = 0.0, first = 0.0, second = 0.0;
        unsigned stamp = 0; // the entry holds masses of this advance only when it is current
    };
    std::vector<Mass> masses;
    unsigned stamp = 0;
    std::vector<int> touched;

    // One PathWeights per tree depth; a deque keeps the callers' references valid as it grows.
    std::deque<PathWeights> levels;
    std::size_t depth = 0;

    PathWeights& nextLevel() {
        if (levels.size() <= depth) levels.emplace_back();
        PathWeights& weights = levels[depth];
        weights.entries.clear();
        return weights;
    }
};

ExactEstimate::ExactEstimate(HaplotypeResolver& resolver)
    : resolver(resolver), scratch(new ExactScratch) {}

ExactEstimate::~ExactEstimate() = default;

void ExactEstimate::computeBackward() {
    const GenotypeData* data = resolver.data;
    const int numMarkers = data ? data->numMarkers : 0;
    const int r0 = resolver.firstRow();
    const std::vector<int>& rowExponents = resolver.rowExponents;
    backwardExponents.assign(numMarkers + 1, 0);
    if (r0 < 0 || r0 > numMarkers) return;
    for (int k = numMarkers - 1; k >= r0; --k) {
        std::vector<HaplPair*>& row = resolver.rows[k];
        double largest = 0.0;
        for (HaplPair* node : row) {
            node->updateBackward();
            largest = std::max(largest, node->backward);
        }
        // Children lie in row k + 1, so one power of two brings the whole row to its units.
        int shift = 0;
        if (largest > 0.0) {
            const int exponent = std::ilogb(largest) + rowExponents[k + 1] - rowExponents[k];
            if (exponent < -BackwardExponentLimit || exponent > BackwardExponentLimit)
                shift = -exponent;
        }
        const int total = rowExponents[k + 1] - rowExponents[k] + shift;
        if (total != 0)
            for (HaplPair* node : row) node->backward = std::ldexp(node->backward, total);
        backwardExponents[k] = backwardExponents[k + 1] + shift;
    }
}

namespace {

// Appends the subtree below node (whose children belong to marker) to the layout in preorder
// and gives the ids of node's children, in allele-index order.
void flattenChildren(const PatternTreeNode& node, int marker, const GenotypeData& data,
                     ExactScratch& s, std::vector<int>& ids) {
    ids.clear();
    if (marker >= data.numMarkers) return;
    const AlleleTable& table = data.alleleTables[marker];
    std::vector<int> children;
    for (std::size_t j = 0; j < node.children.size() && j < table.size(); ++j) {
        const PatternTreeNode* child = node.children[j];
        if (!child) continue;
        const int id = static_cast<int>(s.tree.size());
        children.push_back(id);
        s.tree.push_back({child->pattern != nullptr, table[j].allele, 0, 0});
        s.treePatterns.push_back(child->pattern);
        std::vector<int> grandchildren;
        flattenChildren(*child, marker + 1, data, s, grandchildren);
        s.tree[id].childBegin = static_cast<int>(s.treeChildren.size());
        s.treeChildren.insert(s.treeChildren.end(), grandchildren.begin(), grandchildren.end());
        s.tree[id].childEnd = static_cast<int>(s.treeChildren.size());
    }
    ids.swap(children);
}

void flattenTree(const PatternTree& tree, const GenotypeData& data, ExactScratch& s) {
    const int numMarkers = data.numMarkers;
    s.rootBegin.assign(numMarkers, 0);
    s.rootEnd.assign(numMarkers, 0);
    std::vector<int> ids;
    for (int start = 0; start < numMarkers; ++start) {
        flattenChildren(tree.roots[start], start, data, s, ids);
        s.rootBegin[start] = static_cast<int>(s.treeChildren.size());
        s.treeChildren.insert(s.treeChildren.end(), ids.begin(), ids.end());
        s.rootEnd[start] = static_cast<int>(s.treeChildren.size());
    }
    s.carried.assign(s.tree.size(), 0.0);
    s.parentCarried.assign(s.tree.size(), 0.0);
}

// Copies the lattice rows r0 to last into the scratch view.
void buildLatticeView(const std::vector<std::vector<HaplPair*>>& lattice,
                      const std::vector<int>& rowExponents,
                      const std::vector<int>& backwardExponents, int r0, int last,
                      ExactScratch& s) {
    if (s.rows.size() < lattice.size()) s.rows.resize(lattice.size());
    std::size_t widest = 0;
    for (int k = r0; k <= last; ++k) {
        const std::vector<HaplPair*>& nodes = lattice[k];
        ExactScratch::Row& row = s.rows[k];
        widest = std::max(widest, nodes.size());
        row.nodes.clear();
        for (const HaplPair* node : nodes)
            row.nodes.push_back(
                {node->weight, node->backward, node->firstLastAllele, node->secondLastAllele});
        row.step = k > r0 ? rowExponents[k] - rowExponents[k - 1] : 0;
        row.shareExponent = -backwardExponents[k];

        row.childBegin.clear();
        row.childSplit.clear();
        row.children.clear();
        if (k == last) {
            row.childBegin.assign(nodes.size() + 1, 0);
            row.childSplit.assign(nodes.size(), 0);
            continue;
        }
        const std::vector<HaplPair*>& next = lattice[k + 1];
        s.positions.clear();
        for (std::size_t i = 0; i < next.size(); ++i)
            s.positions.insert(next[i]->firstIndex, next[i]->secondIndex, static_cast<int>(i));
        for (const HaplPair* node : nodes) {
            row.childBegin.push_back(static_cast<int>(row.children.size()));
            for (int orientation = 0; orientation < 2; ++orientation) {
                if (orientation == 1)
                    row.childSplit.push_back(static_cast<int>(row.children.size()));
                for (const HaplPair* child : node->children[orientation])
                    row.children.push_back(s.positions.find(child->firstIndex, child->secondIndex));
            }
        }
        row.childBegin.push_back(static_cast<int>(row.children.size()));
    }
    if (s.masses.size() < widest) s.masses.resize(widest);
}

// The scatter entry of a node of the row being reached, emptied on its first use.
inline ExactScratch::Mass& touch(ExactScratch& s, int position) {
    ExactScratch::Mass& mass = s.masses[position];
    if (mass.stamp != s.stamp) {
        mass = {0.0, 0.0, 0.0, s.stamp};
        s.touched.push_back(position);
    }
    return mass;
}

// Moves the scattered masses into weights in row order, rescaled to the reached row's units.
void gatherWeights(ExactScratch& s, const ExactScratch::Row& row, PathWeights& weights) {
    std::sort(s.touched.begin(), s.touched.end());
    for (int position : s.touched) {
        if (!(row.nodes[position].backward > 0.0)) continue;
        const ExactScratch::Mass& mass = s.masses[position];
        double both = mass.both, first = mass.first, second = mass.second;
        if (both == 0.0 && first == 0.0 && second == 0.0) continue;
        if (row.step != 0) {
            both = std::ldexp(both, row.step);
            first = std::ldexp(first, row.step);
            second = std::ldexp(second, row.step);
        }
        weights.entries.push_back(PathWeight{position, both, first, second});
    }
    s.touched.clear();
}

// The path stays inside the first row's patterns: the nodes stay, filtered by the allele.
void filterWeights(const std::vector<HaplPair*>& nodes, int marker, int allele,
                   const PathWeights& from, PathWeights& to) {
    to.row = from.row;
    for (const PathWeight& w : from.entries) {
        const HaplPair* node = nodes[w.position];
        const bool c1 = allelesEqual(node->first->alleles[marker - node->first->start], allele);
        const bool c2 = allelesEqual(node->second->alleles[marker - node->second->start], allele);
        PathWeight v{w.position, 0.0, 0.0, 0.0};
        if (c1 && c2)
            v.both = w.both;
        else if (c1)
            v.first = 0.5 * w.both;
        else if (c2)
            v.second = 0.5 * w.both;
        if (c1) v.first += w.first;
        if (c2) v.second += w.second;
        if (v.both != 0.0 || v.first != 0.0 || v.second != 0.0) to.entries.push_back(v);
    }
}

// The path moves one row on: every link of every node carries its masses to the child.
void advanceWeights(ExactScratch& s, int allele, const PathWeights& from, PathWeights& to) {
    const ExactScratch::Row& row = s.rows[from.row];
    const ExactScratch::Row& next = s.rows[from.row + 1];
    to.row = from.row + 1;
    if (++s.stamp == 0) { // wrapped: no stale stamp may match
        for (ExactScratch::Mass& mass : s.masses) mass.stamp = 0;
        s.stamp = 1;
    }
    // In row order, and for each node its links in order: children[0], then children[1].
    for (const PathWeight& w : from.entries) {
        const int split = row.childSplit[w.position];
        for (int i = row.childBegin[w.position]; i < row.childBegin[w.position + 1]; ++i) {
            const int c = row.children[i];
            const ExactScratch::Node& child = next.nodes[c];
            const bool d1 = allelesEqual(child.firstLast, allele);
            const bool d2 = allelesEqual(child.secondLast, allele);
            if (!d1 && !d2) continue;
            ExactScratch::Mass& mass = touch(s, c);
            if (d1 && d2)
                mass.both += child.weight * w.both;
            else if (d1)
                mass.first += 0.5 * child.weight * w.both;
            else
                mass.second += 0.5 * child.weight * w.both;
            // A kept link continues the first haplotype in the child's first pattern.
            const bool kept = i < split;
            if (kept ? d1 : d2) (kept ? mass.first : mass.second) += child.weight * w.first;
            if (kept ? d2 : d1) (kept ? mass.second : mass.first) += child.weight * w.second;
        }
    }
    gatherWeights(s, next, to);
}

} // namespace

double ExactEstimate::accumulatePatternPosterior(int node, int marker, int allele,
                                                 double parentShare,
                                                 const PathWeights& parentWeights) {
    ExactScratch& s = *scratch;
    const int r0 = resolver.firstRow();
    PathWeights& weights = s.nextLevel();
    if (marker < r0)
        filterWeights(resolver.rows[parentWeights.row], marker, allele, parentWeights, weights);
    else
        advanceWeights(s, allele, parentWeights, weights);

    const ExactScratch::Row& row = s.rows[weights.row];
    double sum = 0.0;
    for (const PathWeight& w : weights.entries)
        sum += (w.both + w.first + w.second) * row.nodes[w.position].backward;
    const double share = std::ldexp(sum / resolver.scaledGenotypeProbability, row.shareExponent);

    const ExactScratch::TreeNode& treeNode = s.tree[node];
    if (treeNode.hasPattern) {
        s.carried[node] += share;
        s.parentCarried[node] += parentShare;
    }
    // Without mass every longer path has none either: its patterns would only add zeros.
    if (weights.entries.empty()) return share;
    ++s.depth;
    for (int i = treeNode.childBegin; i < treeNode.childEnd; ++i) {
        const int child = s.treeChildren[i];
        accumulatePatternPosterior(child, marker + 1, s.tree[child].allele, share, weights);
    }
    --s.depth;
    return share;
}

void HaplotypeResolver::estimatePatternFrequencies(const std::vector<HaploPattern*>& patterns) {
    ExactEstimate(*this).run(patterns);
}

void ExactEstimate::run(const std::vector<HaploPattern*>& patterns) {
    GenotypeData* data = resolver.data;
    const int numMarkers = data ? data->numMarkers : 0;
    const int numGenotypes = data ? data->numGenotypes : 0;
    if (!data) return;

    ExactScratch& s = *scratch;
    const PatternTablesPin tables(resolver); // the current patterns do not change here
    {
        PatternTree tree(data);
        for (HaploPattern* pattern : patterns) {
            tree.insertForward(tree.roots[pattern->start], pattern, pattern->length());
            pattern->frequency = 0.0;
            pattern->parentFrequency = 0.0;
        }
        flattenTree(tree, *data, s);
    }
    Genotype resolved;
    std::vector<Genotype> unusedCandidates;
    const int r0 = resolver.firstRow();
    const std::vector<std::vector<HaplPair*>>& rows = resolver.rows;
    for (int g = 0; g < numGenotypes; ++g) {
        resolver.resolveGenotype(data->genotypes[g], resolved, unusedCandidates, 1);
        resolver.genotypeProbability = data->genotypes[g].likelihood;
        // A genotype no path fits carries nothing (the iteration before never leaves one).
        if (!(resolver.scaledGenotypeProbability > 0.0)) continue;
        computeBackward();
        buildLatticeView(rows, resolver.rowExponents, backwardExponents, r0, numMarkers, s);

        for (int start = 0; start < numMarkers; ++start) {
            if (s.rootBegin[start] == s.rootEnd[start]) continue;
            s.depth = 0;
            PathWeights& weights = s.nextLevel();
            weights.row = std::max(r0, start);
            const std::vector<HaplPair*>& nodes = rows[weights.row];
            for (std::size_t i = 0; i < nodes.size(); ++i)
                if (nodes[i]->forward > 0.0 && nodes[i]->backward > 0.0)
                    weights.entries.push_back(
                        PathWeight{static_cast<int>(i), nodes[i]->forward, 0.0, 0.0});
            s.depth = 1;
            for (int i = s.rootBegin[start]; i < s.rootEnd[start]; ++i) {
                const int child = s.treeChildren[i];
                accumulatePatternPosterior(child, start, s.tree[child].allele, 1.0, weights);
            }
        }
    }
    for (std::size_t id = 0; id < s.tree.size(); ++id)
        if (HaploPattern* pattern = s.treePatterns[id]) {
            pattern->frequency = s.carried[id];
            pattern->parentFrequency = s.parentCarried[id];
        }

    const double n = numGenotypes;
    for (HaploPattern* pattern : patterns) {
        const double parent = std::min(pattern->parentFrequency, n);
        const double carried = std::min(pattern->frequency, parent);
        pattern->frequency = carried / n;
        pattern->parentFrequency = parent / n;
        pattern->conditionalProbability =
            parent > 0.0 ? std::min(carried / parent, 1.0) : std::min(carried / n, 1.0);
    }
}
