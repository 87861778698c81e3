#ifndef VARNEL_FORMATS_HPM_FORMAT_H
#define VARNEL_FORMATS_HPM_FORMAT_H

#include <string>

#include "formats/phase_format.h"

// The "HPM" table: a header naming the markers, then one haplotype per row, integer alleles.
// After reading, markers with at most two distinct known alleles are recoded to symbols ('S').
class HpmFormat : public PhaseFormat {
public:
    int numLeadingColumns = 1;        // "Id" and the reserved columns right after it
    bool hasConfidenceColumn = false; // rows carry their weight after the alleles

    explicit HpmFormat(const std::string& firstFileName) : PhaseFormat(firstFileName) {}

    void read(GenotypeData& out) override;
    void write(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs) override;
    using PhaseFormat::write;
    // As write, with a "CONFIDENCE" column holding every haplotype's weight.
    virtual void writeWithConfidence(const GenotypeData& genotypes, const std::string& suffix);
    // Sets the haplotype's name, alleles and weight from one row.
    virtual void parseRow(Haplotype& haplotype, const std::string& line);
    // Makes buffer the row text of the haplotype, without a line end, and returns it.
    virtual std::string& formatRow(const Haplotype& haplotype, std::string& buffer);
    virtual void alleleToSymbol(int& allele); // 1-9 to '1'-'9', 10-35 to 'A'-'Z'
    virtual void symbolToAllele(int& allele); // the reverse; 'a'-'z' also give 10-35

    void parseHeader(const std::string& line);

    const char* formatName() const override { return "HPM"; }
    // As the base check, and every haplotype name must read back as one token.
    void checkWritable(const GenotypeData& genotypes, Phases phases = Phases::AsGiven) override;

protected:
    int readBackAllele(const GenotypeData& genotypes, int allele,
                       const AllelePlace& place) override;
    // The table holds any number of rows and of marker columns.
    const char* missingContent(const GenotypeData&) const override { return nullptr; }
    // True when the allele, as read, can become a symbol that reads back as itself.
    virtual bool hasOwnSymbol(int allele) const;

    // The position of the first allele of a row, after its id and leading columns; sets name.
    const char* skipLeadingColumns(const char* line, std::string& name) const;
    // Reads the weight column at p into the haplotype, or weight 1.0 without the column; a
    // missing weight, or one that is not a number above zero, ends the program.
    void parseWeight(Haplotype& haplotype, const char* p) const;

private:
    int rowLine = 0; // the file line whose row is being parsed, for the messages

    void recodeToSymbols();
    // Ends the program unless every haplotype name reads back as one token.
    void checkNamesReadBack(const GenotypeData& genotypes) const;
    void writeTable(const GenotypeData& genotypes, const OutputPlan& output, bool withWeights);
};

#endif
