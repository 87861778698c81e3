#include "engine/pattern_miner.h"

#include <algorithm>

// Numbering, the backward tree, the start patterns and the successor links.

namespace {

// Allele indexes of every marker by direct lookup where a marker's allele values span a short
// range (as they do: 1 and 2, or character codes), by the data set's search otherwise.
class AlleleIndexMap {
public:
    explicit AlleleIndexMap(const GenotypeData& data)
        : data(data), first(data.numMarkers, 0), offsets(data.numMarkers + 1, 0) {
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

// What linking through suffixes works from: the one-allele pattern of every marker and allele,
// and for every longer pattern the position of its suffix, the pattern without its first allele.
struct SuffixPlan {
    std::vector<std::size_t> singleBase; // per marker, where its alleles begin in singles
    std::vector<HaploPattern*> singles;  // by marker and allele index; null where none
    std::vector<int> suffix;             // per pattern; -1 for a one-allele pattern
};

// The whole precondition of linking through suffixes. It holds when the growth recorded the
// parent of every pattern of the list (parents[i], the pattern it was grown from, -1 for none)
// and
// - every pattern's last allele is in its marker's table, and no one-allele pattern is there
//   twice;
// - every longer pattern's parent comes earlier in the list, starts at its start and is one
//   allele shorter, and no two patterns extend one parent by the same allele;
// - every longer pattern's suffix is in the list and comes earlier. The suffix is looked up as
//   the extension of the parent's suffix by the last allele while the lists hold the extensions
//   of the earlier patterns only, so a shorter mined suffix does not count.
// On the way every successor list gets one empty entry per allele of the next marker, every
// extension is entered in its parent's list and the plan is filled. When it does not hold, the
// lists are left half set (the tree walk sets them all again).
bool suffixLinkable(const std::vector<HaploPattern*>& patterns, const std::vector<int>& parents,
                    const GenotypeData& data, const AlleleIndexMap& alleleIndex, SuffixPlan& plan) {
    const std::size_t n = patterns.size();
    if (parents.size() != n) return false;
    const int markers = data.numMarkers;
    std::vector<std::size_t>& singleBase = plan.singleBase;
    singleBase.assign(static_cast<std::size_t>(markers) + 1, 0);
    for (int m = 0; m < markers; ++m)
        singleBase[m + 1] = singleBase[m] + data.alleleTables[m].size();
    plan.singles.assign(singleBase[markers], nullptr);
    plan.suffix.assign(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        HaploPattern& p = *patterns[i];
        p.index = static_cast<int>(i);
        const std::size_t count = p.end() < markers ? data.alleleTables[p.end()].size() : 0;
        if (count == 0) continue;
        p.successors.resize(0);
        p.successors.resize(count);
    }

    for (std::size_t i = 0; i < n; ++i) {
        HaploPattern* p = patterns[i];
        const int last = alleleIndex(p->end() - 1, p->alleles.back());
        if (last < 0) return false;
        if (p->length() == 1) {
            HaploPattern*& single = plan.singles[singleBase[p->start] + last];
            if (single) return false;
            single = p;
            continue;
        }
        const int parent = parents[i];
        if (parent < 0 || static_cast<std::size_t>(parent) >= i) return false;
        HaploPattern& q = *patterns[parent];
        if (q.start != p->start || q.end() != p->end() - 1 || q.successor(last)) return false;
        q.successors.set(last, p);
        // Only earlier patterns are entered yet, so a suffix found comes earlier.
        const HaploPattern* s = p->length() == 2 ? plan.singles[singleBase[p->start + 1] + last]
                                                 : patterns[plan.suffix[parent]]->successor(last);
        if (!s) return false;
        plan.suffix[i] = s->index;
    }
    return true;
}

// In list order, where every pattern's suffix comes earlier: the successor for allele j is the
// extension when there is one, else the suffix's successor for j.
void linkThroughSuffixes(const std::vector<HaploPattern*>& patterns, const SuffixPlan& plan) {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        HaploPattern& p = *patterns[i];
        for (std::size_t j = 0; j < p.successors.size(); ++j) {
            if (p.successors[j]) continue;
            p.successors.set(j, p.length() == 1 ? plan.singles[plan.singleBase[p.end()] + j]
                                                : patterns[plan.suffix[i]]->successors[j]);
        }
    }
}

} // namespace

void PatternMiner::indexPatterns() {
    patterns.shrink_to_fit(); // the list is final here and lives until the next search
    patternTree.reset();      // its nodes go back to the pool before the new tree takes any
    patternTree.reset(new PatternTree(data));
    PatternTree& tree = *patternTree;
    startPatterns.clear();

    const AlleleIndexMap alleleIndex(*data);
    bool bySuffixes;
    {
        SuffixPlan plan;
        bySuffixes = suffixLinkable(patterns, patternParents, *data, alleleIndex, plan);
        if (bySuffixes) linkThroughSuffixes(patterns, plan);
    }
    linkPathTaken = bySuffixes ? LinkPath::Suffixes : LinkPath::TreeWalk;
    std::vector<int>().swap(patternParents); // it describes this list only

    // With suffix links nothing walks the tree but the lattice's first row, which looks up
    // patterns ending at the boundary of the minimum length only.
    const int firstRow = minLength.empty() ? 0 : minLength[0]; // read only with patterns
    std::vector<int> indexes;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        HaploPattern* p = patterns[i];
        p->index = static_cast<int>(i);
        if (!bySuffixes || p->end() == firstRow) {
            indexes.resize(p->alleles.size());
            if (alleleIndex.indexesOf(*p, indexes))
                tree.insertIndexedBackward(p, indexes);
            else
                tree.insertBackward(tree.roots[p->end()], p, p->length());
        }
        if (p->start == 0 && p->length() == firstRow) startPatterns.push_back(p);
    }

    if (bySuffixes) return;
    const int markers = data->numMarkers;

    // Every link is looked up after all patterns are in the tree, so it may point forward.
    AlleleVector query;
    for (HaploPattern* p : patterns) {
        const int e = p->end();
        if (e >= markers) continue;
        const AlleleTable& table = data->alleleTables[e];
        if (table.empty()) continue;

        // The query as allele indexes, looked up once per pattern; a pattern with an allele
        // outside its table takes the general lookup.
        indexes.resize(p->alleles.size() + 1);
        if (alleleIndex.indexesOf(*p, indexes)) {
            p->successors.resize(table.size());
            for (std::size_t j = 0; j < table.size(); ++j) {
                indexes.back() = static_cast<int>(j);
                p->successors.set(j, tree.findLongestIndexMatch(e + 1, indexes, p->start, 0));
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
