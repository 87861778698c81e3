#ifndef VARNEL_ENGINE_PATTERN_ESTIMATOR_H
#define VARNEL_ENGINE_PATTERN_ESTIMATOR_H

#include <vector>

#include "engine/haplo_pattern.h"

// What the miner's exact re-estimation needs of the resolver that owns it, so that the miner
// does not depend on the resolver.
class PatternEstimator {
public:
    // Sets frequency, parent frequency and conditional probability of every listed pattern
    // (not owned, none of them a current pattern) from the current patterns.
    virtual void estimatePatternFrequencies(const std::vector<HaploPattern*>& patterns) = 0;

protected:
    PatternEstimator() = default;
    PatternEstimator(const PatternEstimator&) = default;
    PatternEstimator& operator=(const PatternEstimator&) = default;
    ~PatternEstimator() = default;
};

#endif
