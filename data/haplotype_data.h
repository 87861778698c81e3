#ifndef VARNEL_DATA_HAPLOTYPE_DATA_H
#define VARNEL_DATA_HAPLOTYPE_DATA_H

#include <string>
#include <vector>

#include "data/genotype_data.h"
#include "data/haplotype.h"

// The engine's sampled haplotypes.
class HaplotypeData {
public:
    std::vector<Haplotype> haplotypes;
    int numHaplotypes = 0;
    int numMarkers = 0;       // length setHaplotypeCount gives every haplotype
    double totalWeight = 0.0; // as of the last updateTotalWeight
    // Per marker (kept for symmetry with GenotypeData; nothing fills them)
    std::string alleleTypes;
    std::vector<int> markerPositions;
    std::vector<std::string> markerNames;
    std::vector<AlleleTable> alleleTables;

    void setHaplotypeCount(int n);
    void addHaplotype(const Haplotype& h);
    void updateTotalWeight();
};

#endif
