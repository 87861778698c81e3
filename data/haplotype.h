#ifndef VARNEL_DATA_HAPLOTYPE_H
#define VARNEL_DATA_HAPLOTYPE_H

#include <string>

#include "data/allele.h"

struct Haplotype {
    AlleleVector alleles; // one per marker
    std::string name;
    double weight = 1.0; // allele frequencies are weighted by it

    // n < 1 empties; otherwise exactly n alleles, new ones missing. Returns the new length.
    int resize(int n);

    // Replaces the alleles by count alleles read from text (count <= 0: one per type character).
    // Ends the program when types is shorter than a positive count. Returns the position after
    // the last allele read.
    const char* parseAlleles(const std::string& types, const char* text, int count);

    // Makes buffer the allele text (one blank after every allele) and returns it.
    std::string& formatAlleles(const std::string& types, std::string& buffer) const;
    // Without allele types: every allele as a decimal number.
    std::string& formatAlleles(std::string& buffer) const;

    // Does pattern[patternStart, +length) fit the alleles from haplotypeStart (missing fits all)?
    bool matchesSegment(const AlleleVector& pattern, int haplotypeStart, int patternStart,
                        int length) const;
};

#endif
