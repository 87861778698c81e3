#include "engine/pattern_miner.h"

// Numbering, the backward tree, the start patterns and the successor links.

void PatternMiner::indexPatterns() {
    patternTree.reset(); // its nodes go back to the pool before the new tree takes any
    patternTree.reset(new PatternTree(data));
    PatternTree& tree = *patternTree;
    startPatterns.clear();

    for (std::size_t i = 0; i < patterns.size(); ++i) {
        HaploPattern* p = patterns[i];
        p->index = static_cast<int>(i);
        tree.insertBackward(tree.roots[p->end], p, p->length());
        if (p->start == 0 && p->length() == minLength[0]) startPatterns.push_back(p);
    }

    // Every link is looked up after all patterns are in the tree, so it may point forward.
    const int markers = data->numMarkers;
    AlleleVector query;
    for (HaploPattern* p : patterns) {
        const int e = p->end;
        if (e >= markers) continue;
        const AlleleTable& table = data->alleleTables[e];
        query.assign(p->alleles.begin(), p->alleles.end());
        query.push_back(MissingAllele);
        for (std::size_t j = 0; j < table.size(); ++j) {
            query.back() = table[j].allele;
            p->setSuccessor(static_cast<unsigned>(j),
                            tree.findLongestMatch(e + 1, query, p->start, 0));
        }
    }
}
