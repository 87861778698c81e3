#ifndef VARNEL_FORMATS_PHASE_FORMAT_H
#define VARNEL_FORMATS_PHASE_FORMAT_H

#include <string>

#include "data/genotype_data.h"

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
    // Assigns genotypes to data and writes it to fileName + suffix.
    virtual void write(const GenotypeData& genotypes, const std::string& suffix);
    // Writes the engine's mined patterns to fileName + suffix.
    virtual void writePatterns(const InferenceEngine& engine, const std::string& suffix);

    // The marker names of data, each followed by one blank.
    std::string& joinMarkerNames(std::string& buffer) const;

private:
    // PHASE reader steps
    void readCounts(LineReader& file, int& numIndividuals, int& numMarkers);
    void readMarkerLines(LineReader& file, int numMarkers);
    void readIndividuals(LineReader& file, int numIndividuals);
    void readLineOrStop(LineReader& file, std::string& line);
};

#endif
