#ifndef VARNEL_FORMATS_PHASE_FORMAT_H
#define VARNEL_FORMATS_PHASE_FORMAT_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "data/genotype_data.h"
#include "formats/output_file.h"

class InferenceEngine;
class LineReader;

// A data file format bound to its file names; the base of the format family and itself the
// "PHASE" format. Errors in files end the program with an "ERROR: " line and exit code 1.
class PhaseFormat {
public:
    GenotypeData data;    // the data set this object handled last
    std::string fileName; // first file name; outputs are fileName + suffix
    bool hasIdLines = true;

    explicit PhaseFormat(const std::string& firstFileName) : fileName(firstFileName) {}
    virtual ~PhaseFormat() = default;
    PhaseFormat(const PhaseFormat&) = delete;
    PhaseFormat& operator=(const PhaseFormat&) = delete;

    // Reads the files into data, computes its allele tables, then assigns data to out.
    virtual void read(GenotypeData& out);
    // Assigns genotypes to data and writes it to the files of outputFileNames as outputs plans
    // them, in that order: the plans the check before the work made.
    virtual void write(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs);
    // The same to outputFileNames(suffix), each planned now.
    void write(const GenotypeData& genotypes, const std::string& suffix);
    // Writes the engine's mined patterns as planned, or to fileName + suffix planned now.
    void writePatterns(const InferenceEngine& engine, const OutputPlan& output);
    void writePatterns(const InferenceEngine& engine, const std::string& suffix);
    // The bytes of the table writePatterns writes for the engine; a table that would not fit
    // in the space its file system has free ends the run before its first byte.
    static std::uint64_t patternTableBytes(const InferenceEngine& engine);

    // The marker names of data, each followed by one blank.
    std::string& joinMarkerNames(std::string& buffer) const;

    // The format's name, as the factory knows it.
    virtual const char* formatName() const { return "PHASE"; }
    // The files read, and the files that write replaces for a suffix.
    virtual std::vector<std::string> inputFileNames() const { return {fileName}; }
    virtual std::vector<std::string> outputFileNames(const std::string& suffix) const {
        return {fileName + suffix};
    }

    // Where a written allele stands.
    struct AllelePlace {
        int genotype = 0;
        int haplotype = 0; // 0 or 1
        int marker = 0;
    };
    // Finds the first allele of genotypes that would not read back through this format's
    // reader as the same data: a known allele read as missing or breaking its row, a missing
    // one read as known, or two alleles of a marker read as one. With eitherRow each known
    // allele must also read back in the other row of its individual. False when there is none.
    bool findUnwritableAllele(const GenotypeData& genotypes, AllelePlace& place,
                              bool eitherRow = false);

    // What the checks cover: the rows as they stand, or any phase of them (a solve may put a
    // known allele in either row of its individual and fills in missing ones).
    enum class Phases { AsGiven, Open };
    // Ends the program with the "ERROR: " line that write would stop with for genotypes, so
    // that a solve meets it before the work; only an allele the solve fills in escapes it.
    virtual void checkWritable(const GenotypeData& genotypes, Phases phases = Phases::AsGiven);

protected:
    static constexpr int UnreadableAllele = INT_MIN; // its text would break the row

    // What this format's reader takes the written allele for: the allele itself or the renaming
    // the reader makes of it (a symbol as its number), MissingAllele, or UnreadableAllele for
    // anything else.
    virtual int readBackAllele(const GenotypeData& genotypes, int allele, const AllelePlace& place);
    // An allele written as the single character of its code, as the character readers take it:
    // the code, MissingAllele for '-' and '?', UnreadableAllele for a separator, a zero byte or
    // a code that is not a byte.
    static int readBackCharacter(int code);
    // "genotypes" or "markers" when the reader would take the written set for another (or for
    // no data set at all), else null.
    virtual const char* missingContent(const GenotypeData& genotypes) const;

private:
    // PHASE reader steps
    void readCounts(LineReader& file, int& numIndividuals, int& numMarkers);
    void readMarkerLines(LineReader& file, int numMarkers);
    void readIndividuals(LineReader& file, int numIndividuals);
    void readLineOrStop(LineReader& file, std::string& line);
};

#endif
