#ifndef VARNEL_ENGINE_MARKER_SELECTION_H
#define VARNEL_ENGINE_MARKER_SELECTION_H

#include <string>
#include <vector>

#include "data/genotype_data.h"

// The markers of an input the engine works on. A marker without any known allele lies outside
// every pattern, so no genotype's lattice could cross it and not one genotype would resolve:
// such markers are set aside before mining and come back into the result missing in every
// haplotype. The engine then works on a copy of the input without them.
class MarkerSelection {
public:
    // Input markers
    int inputMarkers = 0;                // the input's marker count
    std::vector<std::string> inputNames; // the input's marker names, for the pattern list
    std::vector<int> kept;               // input marker of every working marker, ascending
    std::vector<int> setAside;           // every other input marker, ascending

    // Sets aside the markers at which every allele of every genotype is missing; a data set
    // without genotypes keeps all.
    void select(const GenotypeData& input);
    bool keepsAll() const { return setAside.empty(); }
    bool setsAsideAll() const { return kept.empty() && !setAside.empty(); }

    // Makes reduced the input on the kept markers alone (their allele types, positions, names
    // and tables), with the genotype counts taken again.
    void reduce(const GenotypeData& input, GenotypeData& reduced) const;
    // Makes full the working set over every input marker: the input's per-marker members, the
    // set-aside markers missing in both haplotypes. With every marker kept, a plain copy.
    void expand(const GenotypeData& input, const GenotypeData& working, GenotypeData& full) const;

    // The count and the first few names of the set-aside markers, for the warning line.
    std::string describeSetAside() const;
};

#endif
