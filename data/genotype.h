#ifndef VARNEL_DATA_GENOTYPE_H
#define VARNEL_DATA_GENOTYPE_H

#include <string>

#include "data/haplotype.h"

struct Genotype {
    Haplotype haplotypes[2];      // phase as currently known or resolved
    std::string id;               // blanks replaced by "_"
    int numHeterozygous = 0;      // both alleles known and different
    int numMissingMarkers = 0;    // at least one allele missing
    int numMissingAlleles = 0;    // 0 to 2 per marker
    double pairWeight = 0.0;      // unnormalised probability of the current pair
    double pairProbability = 0.0; // pairWeight / likelihood
    double likelihood = 0.0;      // total weight of all pairs that fit
    bool phased = false;

    // Stores id with blanks as "_" and names both haplotypes after it.
    void setId(const std::string& newId);
    // Copies both haplotypes (names replaced by the id), sets the doubles to 1.0, recounts.
    void setHaplotypes(const Haplotype& first, const Haplotype& second);
    void updateCounts();
    // Exchanges the two alleles of every marker with probability one half.
    void randomizePhase();

    // Could one haplotype of some phase of this genotype carry the pattern run at genotypeStart?
    bool matchesSegment(const AlleleVector& pattern, int genotypeStart, int patternStart,
                        int length) const;

    bool isHeterozygous(int marker) const {
        int a = haplotypes[0].alleles[marker], b = haplotypes[1].alleles[marker];
        return a >= 0 && b >= 0 && a != b;
    }
    bool isMissing(int marker) const {
        return haplotypes[0].alleles[marker] < 0 && haplotypes[1].alleles[marker] < 0;
    }
    bool hasMissing(int marker) const {
        return haplotypes[0].alleles[marker] < 0 || haplotypes[1].alleles[marker] < 0;
    }
    bool admitsAllele(int marker, int allele) const {
        return missingEqualsOnlyMissing(allele, haplotypes[0].alleles[marker]) ||
               missingEqualsOnlyMissing(allele, haplotypes[1].alleles[marker]);
    }

    // Comparison against a candidate genotype; this genotype is the reference.
    bool agreesAt(const Genotype& other, int marker, bool crossed) const;
    int phaseMismatchCount(const Genotype& other) const;
    // Ends the program on genotypes that cannot be rephasings of each other.
    int switchDistance(const Genotype& other) const;
};

#endif
