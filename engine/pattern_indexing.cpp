#include "engine/pattern_miner.h"

#include <algorithm>

// Numbering, the backward tree, the start patterns and the successor links.

namespace {

// Allele indexes of every marker by direct lookup where a marker's allele values span a short
// range (as they do: 1 and 2, or character codes), by the data set's search otherwise.
class AlleleIndexMap {
public:
    explicit AlleleIndexMap(const GenotypeData& data) : data(data), first(data.numMarkers, 0),
                                                        offsets(data.numMarkers + 1, 0) {
        for (int m = 0; m < data.numMarkers; ++m) {
            const AlleleTable& table = data.alleleTables[m];
            offsets[m + 1] = offsets[m];
            if (table.empty()) continue;
            first[m] = table.front().allele;
            long long span = static_cast<long long>(table.back().allele) - first[m] + 1;
            if (span > MaxSpan) {
                first[m] = Searched;
                continue;
            }
            slots.resize(slots.size() + span, -1);
            for (std::size_t j = 0; j < table.size(); ++j)
                slots[offsets[m] + (table[j].allele - first[m])] = static_cast<int>(j);
            offsets[m + 1] = offsets[m] + static_cast<int>(span);
        }
    }

    int operator()(int marker, int allele) const {
        if (allele < 0) return -1;
        if (first[marker] == Searched) return data.alleleIndex(marker, allele);
        long long at = static_cast<long long>(allele) - first[marker];
        if (at < 0 || at >= offsets[marker + 1] - offsets[marker]) return -1;
        return slots[offsets[marker] + at];
    }

    // The pattern's allele indexes into indexes[0, length); false when one has none.
    bool indexesOf(const HaploPattern& p, std::vector<int>& indexes) const {
        for (int i = 0; i < p.length(); ++i) {
            indexes[i] = (*this)(p.start + i, p.alleles[i]);
            if (indexes[i] < 0) return false;
        }
        return true;
    }

private:
    static constexpr int MaxSpan = 1024;
    static constexpr int Searched = -2147483647 - 1;
    const GenotypeData& data;
    std::vector<int> first;   // smallest allele of each marker, Searched for a wide span
    std::vector<int> offsets; // each marker's part of slots
    std::vector<int> slots;   // allele - first -> index, -1 for none
};

} // namespace

void PatternMiner::indexPatterns() {
    patternTree.reset(); // its nodes go back to the pool before the new tree takes any
    patternTree.reset(new PatternTree(data));
    PatternTree& tree = *patternTree;
    startPatterns.clear();

    const AlleleIndexMap alleleIndex(*data);
    std::vector<int> indexes;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        HaploPattern* p = patterns[i];
        p->index = static_cast<int>(i);
        indexes.resize(p->alleles.size());
        if (alleleIndex.indexesOf(*p, indexes))
            tree.insertIndexedBackward(p, indexes);
        else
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
        if (table.empty()) continue;
        p->successors.reserve(table.size());

        // The query as allele indexes, looked up once per pattern; a pattern with an allele
        // outside its table takes the general lookup.
        indexes.resize(p->alleles.size() + 1);
        if (alleleIndex.indexesOf(*p, indexes)) {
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
