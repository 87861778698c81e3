#include <algorithm>
#include <cmath>

#include "engine/pattern_miner.h"
#include "support/log.h"

// The search drivers: each replaces the pattern set, logs its size and indexes it.

void PatternMiner::setLengthWindow(int minLen, int maxLen) {
    const int markers = data->numMarkers;
    if (maxLen <= 0) maxLen = markers;
    if (minLen <= 1) minLen = 1;
    if (maxLen < minLen) maxLen = minLen;
    minLength.resize(markers, minLen);
    maxLength.resize(markers, maxLen);
}

void PatternMiner::logPatternCount() const {
    logInfo("Found haplotype patterns: %d     ", static_cast<int>(patterns.size()));
}

void PatternMiner::searchByFrequency(double minFrequency, int minLen, int maxLen) {
    setLengthWindow(minLen, maxLen);
    deletePatterns(patterns);
    seedCandidates();
    threshold = minFrequency;
    growPatterns(false);
    clearCandidates();
    releaseSource();
    logPatternCount();
    indexPatterns();
}

void PatternMiner::searchTopPatterns(int count, int minLen, int maxLen) {
    setLengthWindow(minLen, maxLen);
    deletePatterns(patterns);
    seedCandidates();
    threshold = 1.0;
    std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    enoughPatterns = wanted;
    growPatterns(true);
    std::size_t found = patterns.size();
    const bool firstPassAlone = wanted <= found;
    if (firstPassAlone) wanted = found; // the first pass is never cut

    // Each lower threshold re-evaluates only the candidates the last pass kept, growth points
    // among them, so the search goes on past the minimum length without restarting. A pass
    // that no waiting candidate reaches would accept nothing and only reverse their order
    // (it takes them from the back and keeps them in that order): it is skipped, and the
    // order made good before the next pass that does work.
    std::size_t previous = 0;
    double highest = dropHopelessCandidates();
    bool reversed = false;
    while (found < wanted && threshold > 1e-38) {
        threshold *= 0.9;
        previous = found;
        if (!(highest >= threshold)) {
            reversed = !reversed;
            continue;
        }
        if (reversed) std::reverse(candidates.begin(), candidates.end());
        reversed = false;
        growPatterns(true);
        found = patterns.size();
        highest = dropHopelessCandidates();
    }
    enoughPatterns = SIZE_MAX;
    // Growth points left point into the patterns, so they go before the cut deletes any.
    clearCandidates();
    if (found > wanted) {
        sortPatternsByFrequency(patterns.begin() + previous, patterns.end());
        for (std::size_t i = wanted; i < found; ++i) delete patterns[i];
        patterns.resize(wanted);
    }
    releaseSource();
    logPatternCount();
    if (firstPassAlone)
        logWarning(
            "The top-N search ended with its first pass alone (%d patterns): set "
            "--num-patterns (-n) above %d for longer patterns.",
            static_cast<int>(found), static_cast<int>(found));
    indexPatterns();
}

void PatternMiner::searchMarkovChain(int length) {
    if (length <= 0) length = 1;
    minLength.resize(data->numMarkers, length);
    maxLength.resize(data->numMarkers, length);
    deletePatterns(patterns);
    seedCandidates();
    threshold = -1.0;
    growPatterns(false);
    clearCandidates();
    releaseSource();
    logPatternCount();
    indexPatterns();
}

void PatternMiner::checkProbabilities() const {
    for (const HaploPattern* p : patterns) {
        const double f = p->frequency, parent = p->parentFrequency, c = p->conditionalProbability;
        if (f > 1.0 || c > 1.0 || parent > 1.0 || f < 0.0 || c < 0.0 || parent < 0.0)
            logError("================ %d, %d, %f, %f, %f", p->start, p->length(), f, parent, c);
    }
}

void sortPatternsByFrequency(std::vector<HaploPattern*>::iterator first,
                             std::vector<HaploPattern*>::iterator last) {
    // A frequency that is not a number sorts as the lowest, so the order stays strict.
    auto key = [](const HaploPattern* p) {
        return std::isnan(p->frequency) ? -HUGE_VAL : p->frequency;
    };
    std::stable_sort(first, last, [&key](const HaploPattern* a, const HaploPattern* b) {
        return key(a) > key(b);
    });
}
