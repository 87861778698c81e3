#ifndef VARNEL_ENGINE_INFERENCE_ENGINE_H
#define VARNEL_ENGINE_INFERENCE_ENGINE_H

#include <string>
#include <vector>

#include "data/genotype_data.h"
#include "engine/haplo_pattern.h"
#include "engine/haplotype_resolver.h"
#include "engine/marker_selection.h"

// The resolver with the model and its parameters: mines patterns, then resolves every
// genotype iteration by iteration. The application writes the parameter fields from its
// options, calls setModel and then resolve.
class InferenceEngine : public HaplotypeResolver {
public:
    // Model
    std::string modelName = "MV";

    // Parameters bound to the options
    double minFreqRel = -1.0;   // "min-freq-rel"; replaced by minFreqAbs when that is above 0
    double minFreqAbs = 1.5;    // "min-freq-abs", in haplotypes
    int numPatterns = -1;       // "num-patterns"; above 0 selects the top-N search
    int minPatternLen = 1;      // "min-pattern-len"
    int maxPatternLen = -1;     // "max-pattern-len"
    int mcOrder = 1;            // "mc-order"
    int maxIteration = -1;      // "max-iteration"
    int minIteration = -1;      // "min-iteration" (stored only)
    int sampleSize = 1;         // "sample-size"
    int maxSampleSize = 1;      // "max-sample-size" (stored only)
    int finalSampleSize = 1;    // "final-sample-size" (stored only)
    bool exactEstimate = false; // "exact-estimate"

    InferenceEngine() = default;

    // Accepts "MV", "MC" and "MA"; ends the program on any other name.
    void setModel(const std::string& name);

    // The whole run: first search, then the iterations; result receives the best iteration.
    // Markers without any known allele are set aside first (with a warning): the engine works
    // on the others, and result has them back, missing in every haplotype.
    void resolve(const GenotypeData& input, GenotypeData& result);
    // While resolve iterates: the iteration whose result `result` holds complete (the one the
    // loop keeps if it stops now), 0 while none does or while it is being replaced.
    int resultIteration() const { return keptIteration; }

    // Steps of resolve
    void start(GenotypeData& working);
    void searchPatterns();
    // One iteration over every genotype; returns the log-likelihood LL. The best pairs become
    // the sampled haplotypes only while keepSamples is set (resolve clears it for the last
    // iteration, after which nothing reads them).
    double resolveAll(GenotypeData& working, GenotypeData& result);
    bool keepSamples = true;

    // Rules of the iteration loop, for an iteration of log-likelihood ll after the best so far
    // (the lowest double before the first): its result replaces the kept one; the loop goes on
    // (below the maximum count, not worse, relative gain above 0.0001). Not-a-number fails both.
    static bool keepsIteration(double ll, double best) { return ll >= best; }
    static bool continuesAfter(int iteration, int maxIteration, double ll, double best) {
        return iteration < maxIteration && ll >= best && (best - ll) / best > 0.0001;
    }

    // What the pattern list writer reads after resolve has returned. The working copy, its
    // patterns and the sampled haplotypes cover the working markers only; markerSelection
    // places them among the input's markers.
    const GenotypeData& workingData() const { return working; }
    const std::vector<HaploPattern*>& patterns() const { return miner.patterns; }
    const MarkerSelection& markerSelection() const { return markers; }
    // Read by nothing in the tool: the last iteration's resolution on the working markers,
    // which the loop may have rejected for an earlier, better one.
    const GenotypeData& lastIterationResult() const { return iterationResult; }

private:
    void reportIteration(const GenotypeData& input, const GenotypeData& result,
                         double logLikelihood) const;
    // Between iterations: the exact adjustment with "exact-estimate", else a new search.
    void reestimatePatterns();

    MarkerSelection markers;          // of the last input
    GenotypeData working;             // attached copy of the input; patterns refer to it
    GenotypeData iterationResult;     // every iteration writes its resolution here
    std::vector<Genotype> candidates; // reused for every genotype
    int keptIteration = 0;            // see resultIteration
};

#endif
