#include <memory>
#include <vector>

#include "engine/pattern_miner.h"
#include "support/log.h"

// Exact adjustment between iterations: the current patterns and their extensions are estimated
// by the resolver over all haplotype pairs of every genotype, then filtered by the threshold.

namespace {

// Deletes the patterns it still holds when the adjustment leaves early (no memory).
struct OwnedPatterns {
    std::vector<HaploPattern*> list;
    OwnedPatterns() = default;
    OwnedPatterns(const OwnedPatterns&) = delete;
    OwnedPatterns& operator=(const OwnedPatterns&) = delete;
    ~OwnedPatterns() { deletePatterns(list); }
};

// Appends parent lengthened by allele to owner and returns it. The new pattern belongs to the
// parent's data set: extendFrom keeps the target's own data pointer.
HaploPattern* appendExtension(std::vector<HaploPattern*>& owner, const HaploPattern& parent,
                              int allele) {
    owner.push_back(nullptr);
    std::unique_ptr<HaploPattern> extension(new HaploPattern(parent.data, parent.start));
    extension->extendFrom(parent, allele);
    owner.back() = extension.release();
    return owner.back();
}

} // namespace

void PatternMiner::adjustPatterns() {
    if (threshold < 0.0) {
        adjustMarkovChain();
        return;
    }
    const int numMarkers = data->numMarkers;
    OwnedPatterns work, result;
    std::vector<HaploPattern*> frontier; // points into work or result

    for (const HaploPattern* pattern : patterns) {
        work.list.push_back(nullptr);
        work.list.back() = new HaploPattern(*pattern);
        const int end = pattern->end();
        if (end >= numMarkers || pattern->length() >= maxLength[pattern->start]) continue;
        const AlleleTable& table = data->alleleTables[end];
        for (std::size_t j = 0; j < table.size(); ++j) {
            // A successor from the same start is this pattern lengthened: already estimated.
            const HaploPattern* successor = pattern->successor(static_cast<unsigned>(j));
            if (successor && successor->start == pattern->start) continue;
            frontier.push_back(appendExtension(work.list, *pattern, table[j].allele));
        }
    }

    while (!work.list.empty()) {
        owner->estimatePatternFrequencies(work.list);
        result.list.insert(result.list.end(), work.list.begin(), work.list.end());
        work.list.clear();
        extendFrontier(work.list, frontier);
    }

    deletePatterns(patterns);
    for (HaploPattern*& pattern : result.list) {
        if (pattern->frequency >= threshold || pattern->length() <= minLength[pattern->start])
            patterns.push_back(pattern);
        else
            delete pattern;
        pattern = nullptr;
    }
    result.list.clear();
    logInfo("Adjust haplotype patterns: %d     ", static_cast<int>(patterns.size()));
    indexPatterns();
}

void PatternMiner::extendFrontier(std::vector<HaploPattern*>& work,
                                  std::vector<HaploPattern*>& frontier) {
    const int numMarkers = data->numMarkers;
    std::vector<HaploPattern*> made;
    for (int step = 0; step < 4; ++step) {
        made.clear();
        for (const HaploPattern* pattern : frontier) {
            const int end = pattern->end();
            if (end >= numMarkers || pattern->length() >= maxLength[pattern->start] ||
                !(pattern->frequency >= threshold))
                continue;
            for (const AlleleFrequency& entry : data->alleleTables[end])
                made.push_back(appendExtension(work, *pattern, entry.allele));
        }
        frontier.swap(made);
    }
}

void PatternMiner::adjustMarkovChain() {
    OwnedPatterns copies;
    copies.list.reserve(patterns.size());
    for (const HaploPattern* pattern : patterns) {
        copies.list.push_back(nullptr);
        copies.list.back() = new HaploPattern(*pattern);
    }
    owner->estimatePatternFrequencies(copies.list);
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const HaploPattern& estimate = *copies.list[i];
        patterns[i]->frequency = estimate.frequency;
        patterns[i]->parentFrequency = estimate.parentFrequency;
        patterns[i]->conditionalProbability =
            estimate.conditionalProbability >= 1.0 ? 1.0 : estimate.conditionalProbability;
    }
}
