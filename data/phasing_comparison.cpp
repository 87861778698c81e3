/*
 * Compares a candidate phasing with a reference, genotype by genotype. agreesAt tests one marker
 * in the straight or crossed orientation, phaseMismatchCount and switchDistance build on it, and
 * the PhasingComparison constructor sums their results over the primary genotypes before
 * computeRates turns the sums into rates. Genotypes that cannot be rephasings of each other end
 * the program.
 */
#include "data/phasing_comparison.h"

#include <algorithm>

#include "support/log.h"

bool Genotype::agreesAt(const Genotype& other, int marker, bool crossed) const {
    int a = haplotypes[0].alleles[marker], b = haplotypes[1].alleles[marker];
    int c = other.haplotypes[crossed ? 1 : 0].alleles[marker];
    int d = other.haplotypes[crossed ? 0 : 1].alleles[marker];
    return missingMatchesAny(a, c) && missingMatchesAny(b, d);
}

int Genotype::phaseMismatchCount(const Genotype& other) const {
    int crossedMisses = 0, straightMisses = 0;
    for (size_t m = 0; m < haplotypes[0].alleles.size(); ++m) {
        if (hasMissing(static_cast<int>(m))) continue;
        // Markers where the reference misses an allele are skipped; the result takes the better
        // orientation overall, e.g. 3 crossed and 1 straight misses give 1.
        if (!agreesAt(other, static_cast<int>(m), true)) ++crossedMisses;
        if (!agreesAt(other, static_cast<int>(m), false)) ++straightMisses;
    }
    return std::min(crossedMisses, straightMisses);
}

int Genotype::switchDistance(const Genotype& other) const {
    if (haplotypes[0].alleles.size() != other.haplotypes[0].alleles.size())
        fatalError("Inconsistent genotype length while calculate switch distance!");
    int markers = static_cast<int>(haplotypes[0].alleles.size());

    int k = 0;
    for (; k < markers; ++k)
        if (!hasMissing(k) && !(agreesAt(other, k, true) && agreesAt(other, k, false))) break;
    if (k == markers) return 0;

    bool crossed;
    if (agreesAt(other, k, true))
        crossed = true;
    else if (agreesAt(other, k, false))
        crossed = false;
    else
        fatalError("Inconsistent genotypes at locus %d!", k);

    int switches = 0;
    for (int m = k + 1; m < markers; ++m) {
        // A marker that fits the current orientation continues it; otherwise the orientation flips
        // and counts one switch, so straight, crossed, straight over three heterozygous markers
        // gives 2.
        if (hasMissing(m) || agreesAt(other, m, crossed)) continue;
        crossed = !crossed;
        if (!agreesAt(other, m, crossed)) fatalError("Inconsistent genotypes at locus %d!", m);
        ++switches;
    }
    return switches;
}

PhasingComparison::PhasingComparison(const GenotypeData& reference, const GenotypeData& candidate)
    : reference(reference), candidate(candidate), imputationTarget(reference) {
    if (reference.numGenotypes != candidate.numGenotypes ||
        reference.numMarkers != candidate.numMarkers)
        fatalError("Attempt to compare inconsistent haplotype data!");
    numGenotypes = reference.numPrimaryGenotypes;
    numMarkers = reference.numMarkers;
    for (int i = 0; i < numGenotypes; ++i) {
        const Genotype& r = reference.genotypes[i];
        const Genotype& c = candidate.genotypes[i];
        int distance = r.switchDistance(c);
        switchCount += distance;
        // A genotype without a heterozygous marker has no switch position.
        switchPositions += std::max(0, r.numHeterozygous - 1);
        mismatchedMarkers += r.phaseMismatchCount(c);
        // Counts the markers where the reference has both alleles, the same markers
        // phaseMismatchCount compares.
        knownMarkers += numMarkers - r.numMissingMarkers;
        if (distance > 0) ++genotypesWithSwitch;
        if (r.numHeterozygous > 1) ++ambiguousGenotypes;
    }
    computeRates();
}

void PhasingComparison::computeRates() {
    switchErrorRate = static_cast<double>(switchCount) / switchPositions;
    igpRate = static_cast<double>(mismatchedMarkers) / knownMarkers;
    ihpRate = static_cast<double>(genotypesWithSwitch) / ambiguousGenotypes;
}
