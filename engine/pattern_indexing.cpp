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

} // namespace

bool PatternMiner::linkBySuffixes() {
    const std::size_t n = patterns.size();
    const int markers = data->numMarkers;
    if (!parentsComplete || patternParents.size() != n) return false;
    const AlleleIndexMap alleleIndex(*data);
    auto lastIndex = [&](const HaploPattern& p) {
        return alleleIndex(p.end() - 1, p.alleles.back());
    };

    // Every list gets one empty entry per allele of the next marker; the one-allele patterns of
    // every marker are found by allele index.
    std::vector<std::size_t> singleBase(static_cast<std::size_t>(markers) + 1, 0);
    for (int m = 0; m < markers; ++m)
        singleBase[m + 1] = singleBase[m] + data->alleleTables[m].size();
    std::vector<HaploPattern*> singles(singleBase[markers], nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        HaploPattern& p = *patterns[i];
        p.index = static_cast<int>(i);
        const std::size_t count = p.end() < markers ? data->alleleTables[p.end()].size() : 0;
        if (count == 0) continue;
        p.successors.resize(0);
        p.successors.resize(count);
    }

    // First the extensions: each pattern is entered under the pattern it was grown from.
    for (std::size_t i = 0; i < n; ++i) {
        HaploPattern* p = patterns[i];
        const int last = lastIndex(*p);
        if (last < 0) return false;
        if (p->length() == 1) {
            HaploPattern*& single = singles[singleBase[p->start] + last];
            if (single) return false;
            single = p;
            continue;
        }
        const int parent = patternParents[i];
        if (parent < 0 || static_cast<std::size_t>(parent) >= i) return false;
        HaploPattern& q = *patterns[parent];
        if (q.start != p->start || q.end() != p->end() - 1 || q.successor(last)) return false;
        q.successors.set(last, p);
    }

    // Then in list order, where every pattern's suffix comes earlier (its start is later): the
    // successor for allele j is the extension when there is one, else the suffix's successor.
    std::vector<int> suffix(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
        HaploPattern& p = *patterns[i];
        const int length = p.length();
        const HaploPattern* s = nullptr;
        if (length == 2) {
            s = singles[singleBase[p.start + 1] + lastIndex(p)];
        } else if (length > 2) {
            s = patterns[suffix[patternParents[i]]]->successor(lastIndex(p));
            if (s && s->length() != length - 1) s = nullptr;
        }
        if (length >= 2) {
            if (!s || static_cast<std::size_t>(s->index) >= i) return false;
            suffix[i] = s->index;
        }
        for (std::size_t j = 0; j < p.successors.size(); ++j) {
            if (p.successors[j]) continue;
            p.successors.set(j, length == 1 ? singles[singleBase[p.end()] + j]
                                            : patterns[suffix[i]]->successors[j]);
        }
    }
    return true;
}

void PatternMiner::indexPatterns() {
    patterns.shrink_to_fit(); // the list is final here and lives until the next search
    patternTree.reset();      // its nodes go back to the pool before the new tree takes any
    patternTree.reset(new PatternTree(data));
    PatternTree& tree = *patternTree;
    startPatterns.clear();

    // A set that is not of the kind takes the tree walk below, which sets every list again.
    const bool bySuffixes = linkBySuffixes();
    std::vector<int>().swap(patternParents);
    parentsComplete = false;

    // With suffix links nothing walks the tree but the lattice's first row, which looks up
    // patterns ending at the boundary of the minimum length only.
    const int firstRow = minLength.empty() ? 0 : minLength[0]; // read only with patterns
    const AlleleIndexMap alleleIndex(*data);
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
