#ifndef VARNEL_TESTS_FORMATS_FORMAT_TEST_SUPPORT_H
#define VARNEL_TESTS_FORMATS_FORMAT_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "data/genotype_data.h"
#include "formats/phase_format.h"

// Each test gets its own directory for the files it writes and reads.
class FormatTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return directory + "/" + name; }
    std::string writeFile(const std::string& name, const std::string& content) const;
    std::string readFile(const std::string& name) const;

    // Reads a data set through the named format over the given files (full paths).
    GenotypeData readAs(const std::string& format, const std::vector<std::string>& files) const;
    void writeAs(const std::string& format, const std::vector<std::string>& files,
                 const GenotypeData& data, const std::string& suffix = "") const;
    std::unique_ptr<PhaseFormat> makeFormat(const std::string& format,
                                            const std::vector<std::string>& files) const;

    std::string directory;
};

// The regular expression of exactly one "ERROR: " line with this message, then the line of the
// cause where one is given (the system's reason of a failed write: "No space left on device").
std::string errorLine(const std::string& message, const std::string& cause = "");
// The same lines, then the one naming the temporary that keeps the complete new content of file
// (an existing directory's file): its canonical name, ".tmp-" and six characters; the file left
// as it was where it exists, else not written. An empty message: that line alone.
std::string errorLineKeeping(const std::string& message, const std::string& file,
                             const std::string& cause = "");

std::string fixture(const std::string& name); // path of tests/fixtures/formats/<name>
std::string readWholeFile(const std::string& path);
std::string withCrLf(const std::string& text); // every "\n" as "\r\n"

// A data set whose genotypes are given as {id, first alleles, second alleles}.
struct GenotypeSpec {
    std::string id;
    AlleleVector first, second;
};
GenotypeData makeData(const std::string& alleleTypes, const std::vector<GenotypeSpec>& genotypes);

// Field by field, with a readable message for the first difference.
testing::AssertionResult sameData(const GenotypeData& expected, const GenotypeData& actual);

#endif
