#ifndef VARNEL_DATA_GENOTYPE_DATA_H
#define VARNEL_DATA_GENOTYPE_DATA_H

#include <string>
#include <vector>

#include "data/genotype.h"

constexpr int DefaultMarkerSpacing = 1000;

struct AlleleFrequency {
    int allele = 0;         // a known allele value
    double frequency = 0.0; // weighted share among the marker's known alleles
};

using AlleleTable = std::vector<AlleleFrequency>; // sorted by allele value

class GenotypeData {
public:
    std::vector<Genotype> genotypes;
    int numGenotypes = 0;
    int numMarkers = 0;
    int numPrimaryGenotypes = 0; // leading genotypes compared and randomized
    // Per marker
    std::string alleleTypes;
    std::vector<int> markerPositions;
    std::vector<std::string> markerNames;
    std::vector<AlleleTable> alleleTables;

    void setGenotypeCount(int n);
    void setMarkerCount(int n);
    void updateAlleleFrequencies();
    // Position of allele in the marker's table, -1 when absent (and for a missing allele).
    int alleleIndex(int marker, int allele) const;
    int maxAlleleCount() const;
    void simplifyAlleles();
    void randomizePhases();
};

#endif
