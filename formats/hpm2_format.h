#ifndef VARNEL_FORMATS_HPM2_FORMAT_H
#define VARNEL_FORMATS_HPM2_FORMAT_H

#include <string>

#include "formats/hpm_format.h"

// The "HPM2" table: as "HPM", but every allele is one symbol character.
class Hpm2Format : public HpmFormat {
public:
    explicit Hpm2Format(const std::string& firstFileName) : HpmFormat(firstFileName) {}

    void parseRow(Haplotype& haplotype, const std::string& line) override;
    std::string& formatRow(const Haplotype& haplotype, std::string& buffer) override;

    const char* formatName() const override { return "HPM2"; }

protected:
    int readBackAllele(const GenotypeData& genotypes, int allele,
                       const AllelePlace& place) override;
    // Every allele read here came from one character, which stays its symbol.
    bool hasOwnSymbol(int) const override { return true; }
};

#endif
