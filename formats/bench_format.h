#ifndef VARNEL_FORMATS_BENCH_FORMAT_H
#define VARNEL_FORMATS_BENCH_FORMAT_H

#include <string>
#include <vector>

#include "formats/phase_format.h"
#include "formats/text_file.h"

// "BENCH2" and "BENCH3": a haplotype file of one-character alleles, two rows per individual,
// a marker-information file and, for "BENCH3", a further haplotype file of non-primary
// individuals.
class BenchFormat : public PhaseFormat {
public:
    std::string extraHaplotypeFileName; // "BENCH3" only; empty for "BENCH2"
    std::string markerFileName;
    int numPrimaryIndividuals = 0; // row pairs of the first haplotype file
    int numExtraIndividuals = 0;   // row pairs of the further file

    BenchFormat(const std::string& haplotypeFileName, const std::string& markerFile,
                const std::string& extraHaplotypeFile)
        : PhaseFormat(haplotypeFileName), extraHaplotypeFileName(extraHaplotypeFile),
          markerFileName(markerFile) {}

    void read(GenotypeData& out) override;
    // Writes the haplotype file to fileName + suffix and the marker-information file to
    // markerFileName + suffix, so that no input file is overwritten.
    void write(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs) override;
    using PhaseFormat::write;
    // As write, every row holding its alleles and its haplotype's weight.
    virtual void writeWithConfidence(const GenotypeData& genotypes, const std::string& suffix);

    void readHaplotypeFile(std::vector<Haplotype>& rows, const std::string& name);
    // Sets the alleles from text; pairPosition (1 or 2) decides what '9' reads as. Returns the
    // position after the alleles, or null when the line ends first.
    const char* parseAlleles(Haplotype& haplotype, const char* text, int pairPosition) const;
    void readMarkerFile(const std::string& name);
    void writeMarkerFile(const OutputPlan& output);
    // Makes buffer the allele text, one character per allele, and returns it.
    std::string& formatAlleles(const Haplotype& haplotype, std::string& buffer) const;

    const char* formatName() const override {
        return extraHaplotypeFileName.empty() ? "BENCH2" : "BENCH3";
    }
    std::vector<std::string> inputFileNames() const override;
    std::vector<std::string> outputFileNames(const std::string& suffix) const override;

protected:
    int readBackAllele(const GenotypeData& genotypes, int allele,
                       const AllelePlace& place) override;
    // Without markers the rows' number fields would be read as the alleles; without rows the
    // markers of the marker file are not read.
    const char* missingContent(const GenotypeData& genotypes) const override;

private:
    // Appends one row per line of file: firstLine, when given, then the lines still unread.
    void readHaplotypeRows(std::vector<Haplotype>& rows, LineReader& file, const std::string& name,
                           const std::string* firstLine);
    void writeHaplotypeFile(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs,
                            bool withWeights);
};

#endif
