#include "engine/inference_engine.h"

#include <cmath>
#include <limits>

#include "data/phasing_comparison.h"
#include "support/log.h"
#include "support/memory_budget.h"
#include "support/strings.h"
#include "support/timers.h"

namespace {

// For the copies of the data set around the passes, each as large as the data set.
const char* const DataRemedy = "split the data into smaller sets or raise that limit";

// -r sets the threshold only where -a does not (0 or below), so only there do the hints name it.
bool relativeThreshold(double minFreqAbs) { return !(minFreqAbs > 0.0); }

} // namespace

void InferenceEngine::setModel(const std::string& name) {
    if (name != "MV" && name != "MC" && name != "MA") fatalError("Unknown model %s!", name.c_str());
    modelName = name;
}

void InferenceEngine::start(GenotypeData& workingSet) {
    setData(&workingSet);
    logMessage("%s", "");
    logMessage("Running Varnel engine %s ...", modelName.c_str());
    logInfo("%s", "");
    startTimer(1, "Search Haplotype pattern");
    searchPatterns();
    reportTimer(1);
}

void InferenceEngine::searchPatterns() {
    if (!relativeThreshold(minFreqAbs)) minFreqRel = minFreqAbs / (2.0 * data->numGenotypes);
    // The frequency options do not apply to a top-N search, so its hint leaves them out.
    const char* remedy = modelName == "MC" ? "lower --mc-order (-o)"
                         : numPatterns > 0 ? "lower --num-patterns (-n), --min-pattern-len or "
                                             "--max-pattern-len"
                         : relativeThreshold(minFreqAbs)
                             ? "raise --min-freq-abs (-a) or --min-freq-rel (-r), or lower "
                               "--min-pattern-len, --max-pattern-len or --num-patterns (-n)"
                             : "raise --min-freq-abs (-a), or lower --min-pattern-len, "
                               "--max-pattern-len or --num-patterns (-n)";
    // None are there yet while the search takes its first patterns from the data.
    MemoryWorkScope work("mining patterns", remedy, "patterns and candidates", [this] {
        const std::size_t found = miner.patterns.size() + miner.candidates.size();
        return found > 0 ? found : MemoryWorkScope::NoCount;
    });
    if (modelName == "MC") {
        // The chain length saturates: no order is longer than the markers anyway.
        miner.searchMarkovChain(mcOrder < std::numeric_limits<int>::max() ? mcOrder + 1 : mcOrder);
        return;
    }
    if (modelName != "MV" && modelName != "MA") return;
    if (numPatterns > 0)
        miner.searchTopPatterns(numPatterns, minPatternLen, maxPatternLen);
    else
        miner.searchByFrequency(minFreqRel, minPatternLen, maxPatternLen);
    if (modelName == "MA") miner.checkProbabilities();
}

void InferenceEngine::resolve(const GenotypeData& input, GenotypeData& result) {
    keptIteration = 0;
    {
        MemoryWorkScope work("preparing the data", DataRemedy);
        markers.select(input);
        if (markers.keepsAll()) {
            iterationResult = input;
        } else {
            logWarning("%s", markers.describeSetAside().c_str());
            markers.reduce(input, iterationResult);
        }
        working = iterationResult;
    }
    start(working);
    if (markers.setsAsideAll()) { // nothing to resolve
        MemoryWorkScope work("copying the result", DataRemedy);
        result = input;
        return;
    }
    if (maxIteration <= 0) {
        MemoryWorkScope work("copying the result", DataRemedy);
        markers.expand(input, working, result);
        return;
    }

    // Until an iteration is kept the result is the data set as it came in (what the working
    // copy was before the first pass, which sets the likelihoods); it is copied only when
    // needed, so that a single iteration resolves without a third copy of the data set alive.
    bool kept = false;
    double best = std::numeric_limits<double>::lowest();
    for (int iteration = 1;; ++iteration) {
        // No search follows the last iteration, so its sampled haplotypes would never be read.
        keepSamples = iteration < maxIteration;
        const double logLikelihood = resolveAll(working, iterationResult);
        keepSamples = true;
        if (keepsIteration(logLikelihood, best)) {
            keptIteration = 0;
            MemoryWorkScope work("copying the result", DataRemedy);
            markers.expand(input, iterationResult, result);
            keptIteration = iteration;
            kept = true;
        } else if (!kept) {
            MemoryWorkScope work("copying the result", DataRemedy);
            result = input;
            keptIteration = iteration;
            kept = true;
        }
        // Set-aside markers are missing in both, so the rates are those of the working markers.
        reportIteration(input, result, logLikelihood);
        if (!continuesAfter(iteration, maxIteration, logLikelihood, best)) break;
        reestimatePatterns();
        best = logLikelihood;
        if (modelName == "MA") miner.checkProbabilities();
    }
}

void InferenceEngine::reportIteration(const GenotypeData& input, const GenotypeData& result,
                                      double logLikelihood) const {
    PhasingComparison comparison(input, result);
    logMessage("%s", "");
    logMessage("  Switch Error = %f, IHP = %f, IGP = %f, LL = %f", comparison.switchErrorRate,
               comparison.ihpRate, comparison.igpRate, logLikelihood);
}

void InferenceEngine::reestimatePatterns() {
    if (exactEstimate) {
        const char* remedy = relativeThreshold(minFreqAbs)
                                 ? "raise --min-freq-abs (-a) or --min-freq-rel (-r), lower "
                                   "--max-pattern-len, or leave out --exact-estimate"
                                 : "raise --min-freq-abs (-a), lower --max-pattern-len, or "
                                   "leave out --exact-estimate";
        MemoryWorkScope work("adjusting patterns", remedy, "patterns",
                             [this] { return miner.patterns.size(); });
        miner.adjustPatterns();
    } else {
        searchPatterns();
    }
}

double InferenceEngine::resolveAll(GenotypeData& workingSet, GenotypeData& result) {
    samples.setHaplotypeCount(0);
    std::size_t resolved = 0; // for the out-of-memory line
    MemoryWorkScope work("resolving genotypes", "lower --sample-size, or mine fewer patterns",
                         "genotypes resolved", [&resolved] { return resolved; });
    double logLikelihood = 0.0;
    std::string id;
    const PatternTablesPin tables(*this); // the patterns stay as they are for the whole pass
    for (int i = 0; i < workingSet.numGenotypes; resolved = ++i) {
        Genotype& genotype = workingSet.genotypes[i];
        Genotype& out = result.genotypes[i];
        if (genotype.phased) continue;
        logProgress("  Resolving Genotype[%d] %s ...", i, genotype.id.c_str());
        const double sum = resolveGenotype(genotype, out, candidates, sampleSize);

        id = genotype.id;
        replaceAll(id, " ", "_");
        out.id = id;
        out.haplotypes[0].name = id;
        out.haplotypes[1].name = id;

        if (candidates.empty()) {
            logWarning("Unable to resolve Genotype[%d]: %s!", i, genotype.id.c_str());
        } else if (keepSamples) {
            // Where the normalised probabilities underflow, their quotient is taken from the
            // pair weights themselves (the same value), never 0/0.
            const bool normal = sum >= std::numeric_limits<double>::min();
            for (size_t c = 0; c < candidates.size(); ++c) {
                Genotype& candidate = candidates[c];
                const double weight = normal ? candidate.pairProbability / sum : candidateShares[c];
                candidate.haplotypes[0].weight = weight;
                candidate.haplotypes[1].weight = weight;
                samples.addHaplotype(candidate.haplotypes[0]);
                samples.addHaplotype(candidate.haplotypes[1]);
            }
        }
        genotype.likelihood = out.likelihood;
        // From the scaled probability and its exponent: exact where the likelihood underflows.
        logLikelihood += logGenotypeProbability;
    }
    samples.updateTotalWeight();
    return logLikelihood;
}
