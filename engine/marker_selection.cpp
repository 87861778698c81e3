/*
 * Splits an input's markers into kept and set-aside by whether any genotype has a known allele
 * there, then builds a working copy on the kept markers and later spreads a working result back
 * over every input marker. select records inputMarkers, the names, kept and setAside, and reduce,
 * expand and describeSetAside read only those records, so select must run on the same input first.
 */
#include "engine/marker_selection.h"

#include <algorithm>

#include "support/strings.h"

namespace {

// Names listed in the warning before the rest is cut short.
constexpr std::size_t ListedNames = 5;

} // namespace

void MarkerSelection::select(const GenotypeData& input) {
    inputMarkers = input.numMarkers;
    inputNames = input.markerNames;
    kept.clear();
    setAside.clear();
    // Every flag starts at true when there are no genotypes, so an empty data set keeps all its
    // markers.
    std::vector<char> known(static_cast<std::size_t>(std::max(inputMarkers, 0)),
                            input.numGenotypes == 0);
    for (int i = 0; i < input.numGenotypes; ++i)
        for (const Haplotype& haplotype : input.genotypes[i].haplotypes) {
            // The bound stops a haplotype whose allele count differs from the marker count from
            // reading or marking past either end.
            const std::size_t n = std::min(haplotype.alleles.size(), known.size());
            for (std::size_t m = 0; m < n; ++m)
                if (!isMissing(haplotype.alleles[m])) known[m] = 1;
        }
    // Markers are visited in ascending order, so both lists come out ascending and each marker
    // lands in exactly one of them.
    for (int m = 0; m < inputMarkers; ++m) (known[m] ? kept : setAside).push_back(m);
}

void MarkerSelection::reduce(const GenotypeData& input, GenotypeData& reduced) const {
    reduced = GenotypeData();
    const int numKept = static_cast<int>(kept.size());
    reduced.genotypes.reserve(input.genotypes.size());
    for (const Genotype& genotype : input.genotypes) {
        reduced.genotypes.push_back(genotype);
        Genotype& copy = reduced.genotypes.back();
        // Kept markers only move towards the front, so the alleles are compacted in place.
        for (Haplotype& haplotype : copy.haplotypes) {
            // Since kept is ascending, kept[j] is at least j, so each read is of a slot not yet
            // overwritten; for example, kept {0, 2, 3} copies slot 2 to 1, then 3 to 2.
            for (int j = 0; j < numKept; ++j) haplotype.alleles[j] = haplotype.alleles[kept[j]];
            haplotype.alleles.resize(static_cast<std::size_t>(numKept));
        }
        copy.updateCounts();
    }
    reduced.numGenotypes = input.numGenotypes;
    reduced.numPrimaryGenotypes = input.numPrimaryGenotypes;
    reduced.numMarkers = numKept;
    for (int m : kept) {
        reduced.alleleTypes += input.alleleTypes[m];
        reduced.markerPositions.push_back(input.markerPositions[m]);
        reduced.markerNames.push_back(input.markerNames[m]);
        reduced.alleleTables.push_back(input.alleleTables[m]);
    }
}

void MarkerSelection::expand(const GenotypeData& input, const GenotypeData& working,
                             GenotypeData& full) const {
    full = working;
    // With nothing set aside, the working layout already matches the input's.
    if (keepsAll()) return;
    full.numMarkers = inputMarkers;
    full.alleleTypes = input.alleleTypes;
    full.markerPositions = input.markerPositions;
    full.markerNames = input.markerNames;
    full.alleleTables = input.alleleTables;
    const int numSetAside = static_cast<int>(setAside.size());
    for (Genotype& genotype : full.genotypes) {
        // Kept markers only move towards the back, so the alleles are spread out in place.
        for (Haplotype& haplotype : genotype.haplotypes) {
            haplotype.alleles.resize(static_cast<std::size_t>(inputMarkers));
            // Walking backwards writes slot kept[j], which is at least j, only after every lower
            // slot has been read; for example, kept {0, 2, 3} moves slot 2 to 3, then 1 to 2,
            // leaving slot 1 for the missing fill.
            for (std::size_t j = kept.size(); j-- > 0;)
                haplotype.alleles[kept[j]] = haplotype.alleles[j];
            for (int m : setAside) haplotype.alleles[m] = MissingAllele;
        }
        // Each set-aside marker adds one missing marker and two missing alleles, one per
        // haplotype.
        genotype.numMissingMarkers += numSetAside;
        genotype.numMissingAlleles += 2 * numSetAside;
    }
}

std::string MarkerSelection::describeSetAside() const {
    const std::size_t n = setAside.size();
    std::string text = intToString(static_cast<int>(n)) + (n == 1 ? " marker" : " markers") +
                       " without a known allele set aside, missing in the result:";
    for (std::size_t i = 0; i < n && i < ListedNames; ++i) {
        const int m = setAside[i];
        const std::string& name = inputNames[m];
        text += i == 0 ? " " : ", ";
        // An unnamed marker is shown by its 1-based position.
        text += name.empty() ? "marker " + intToString(m + 1) : name;
    }
    // With more than five set-aside markers, an ellipsis stands for the rest.
    if (n > ListedNames) text += ", ...";
    return text;
}
