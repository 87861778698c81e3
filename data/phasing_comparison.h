#ifndef VARNEL_DATA_PHASING_COMPARISON_H
#define VARNEL_DATA_PHASING_COMPARISON_H

#include "data/genotype_data.h"

// Phase errors of a candidate data set against a reference of the same individuals and markers.
class PhasingComparison {
public:
    const GenotypeData& reference;
    const GenotypeData& candidate;
    const GenotypeData& imputationTarget; // no caller gives one: the reference
    int numGenotypes = 0;                 // the reference's primary genotypes
    int numMarkers = 0;
    double switchErrorRate = 0.0;
    double igpRate = 0.0;
    double ihpRate = 0.0;
    double imputationErrorRate = 0.0; // of an imputation measure against imputationTarget: stays 0
    int switchCount = 0;
    int switchPositions = 0; // heterozygous markers minus one, per genotype, never below 0
    int mismatchedMarkers = 0;
    int knownMarkers = 0;
    int genotypesWithSwitch = 0;
    int ambiguousGenotypes = 0; // more than one heterozygous marker
    int imputationErrors = 0;   // counts of that measure: stay 0
    int imputedAlleles = 0;

    // Ends the program when the sets differ in genotype or marker count.
    PhasingComparison(const GenotypeData& reference, const GenotypeData& candidate);
    void computeRates();
};

#endif
