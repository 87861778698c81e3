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
    std::vector<int> indexes;
    for (HaploPattern* p : patterns) {
        const int e = p->end;
        if (e >= markers) continue;
        const AlleleTable& table = data->alleleTables[e];
        if (table.empty()) continue;
        p->successors.reserve(table.size());

        // The query as allele indexes, looked up once per pattern; a pattern with an allele
        // outside its table takes the general lookup.
        bool known = true;
        indexes.resize(p->alleles.size() + 1);
        for (int i = 0; i < p->length() && known; ++i) {
            indexes[i] = p->alleleIndex(i);
            known = indexes[i] >= 0;
        }
        if (known) {
            for (std::size_t j = 0; j < table.size(); ++j) {
                indexes.back() = static_cast<int>(j);
                p->setSuccessor(static_cast<unsigned>(j),
                                tree.findLongestIndexMatch(e + 1, indexes, p->start, 0));
            }
            continue;
        }
        query.assign(p->alleles.begin(), p->alleles.end());
        query.push_back(MissingAllele);
        for (std::size_t j = 0; j < table.size(); ++j) {
            query.back() = table[j].allele;
            p->setSuccessor(static_cast<unsigned>(j),
                            tree.findLongestMatch(e + 1, query, p->start, 0));
        }
    }
}
