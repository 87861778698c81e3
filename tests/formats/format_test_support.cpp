/*
 * Gives each format test its own temporary directory, with helpers to write and read files there,
 * to build a format through createFormat and run its read or write, to build regular expressions
 * that match the program's error output, and to build and compare data sets. SetUp makes the
 * directory and TearDown deletes it, so every path-based helper relies on SetUp having run first.
 * makeData builds a data set from compact specs, and sameData compares two sets and reports the
 * first difference it finds. errorLine and errorLineKeeping return anchored patterns that death
 * tests match against the whole of stderr.
 */
#include "format_test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "formats/format_factory.h"
#include "support/strings.h"

void FormatTest::SetUp() {
    std::string pattern = testing::TempDir() + "varnel_formats_XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable NUL-terminated copy;
    // the result of c_str is const.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // ASSERT_NE leaves SetUp early on failure, so directory stays empty and the test does not run.
    ASSERT_NE(mkdtemp(buffer.data()), nullptr);
    directory = buffer.data();
}

void FormatTest::TearDown() {
    // The single quotes keep blanks in the temporary path from splitting the rm argument; a zero
    // result from system means the removal succeeded.
    std::string command = "rm -rf '" + directory + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

// Binary mode writes "\r\n" and any other bytes unchanged; the stream closes when the function
// returns, so the file is complete before the caller uses the returned path.
std::string FormatTest::writeFile(const std::string& name, const std::string& content) const {
    std::ofstream out(path(name), std::ios::binary);
    out << content;
    return path(name);
}

std::string FormatTest::readFile(const std::string& name) const {
    return readWholeFile(path(name));
}

std::unique_ptr<PhaseFormat> FormatTest::makeFormat(const std::string& format,
                                                    const std::vector<std::string>& files) const {
    // createFormat hands over a raw pointer, and the unique_ptr takes ownership of it.
    return std::unique_ptr<PhaseFormat>(createFormat(format, files, 0));
}

GenotypeData FormatTest::readAs(const std::string& format,
                                const std::vector<std::string>& files) const {
    GenotypeData data;
    makeFormat(format, files)->read(data);
    return data;
}

void FormatTest::writeAs(const std::string& format, const std::vector<std::string>& files,
                         const GenotypeData& data, const std::string& suffix) const {
    makeFormat(format, files)->write(data, suffix);
}

namespace {

// Puts a backslash before every regular-expression metacharacter so that message text matches
// literally, for example "out.hap" becomes "out\.hap".
std::string escaped(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string errorLines(const std::string& message, const std::string& cause) {
    // The cause line gets its own "ERROR: " prefix and a closing "!", as in "ERROR: No such file
    // or directory!".
    return escaped("ERROR: " + message) + "\n" +
           (cause.empty() ? "" : escaped("ERROR: " + cause + "!") + "\n");
}

} // namespace

std::string errorLine(const std::string& message, const std::string& cause) {
    // The anchors make the pattern fail if any output comes before or after these lines.
    return "^" + errorLines(message, cause) + "$";
}

std::string errorLineKeeping(const std::string& message, const std::string& file,
                             const std::string& cause) {
    // The directory part is resolved with realpath, and the last slash and file name are added
    // back, so /tmp/a/../b/out becomes /tmp/b/out; if realpath fails the prefix is empty.
    const size_t slash = file.rfind('/');
    char* real = ::realpath(file.substr(0, slash).c_str(), nullptr);
    const std::string temporary = std::string(real ? real : "") + file.substr(slash);
    // realpath with a null buffer allocates the result, which is released here.
    std::free(real);
    // The expected wording depends on whether the file can be opened at the moment the pattern is
    // built.
    const char* state = std::ifstream(file).good() ? " is left as it was" : " was not written";
    // The six characters after ".tmp-" are matched by a character class because they vary from run
    // to run; an empty message leaves only this one line.
    return "^" + (message.empty() ? "" : errorLines(message, cause)) +
           escaped("ERROR: File " + file + state + ": the new file is kept as " + temporary) +
           "\\.tmp-[A-Za-z0-9]{6}!\n$";
}

std::string fixture(const std::string& name) {
    return std::string(VARNEL_TEST_FIXTURES) + "/formats/" + name;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Copying the stream buffer takes every byte, NULs included; a file that cannot be opened
    // gives an empty string.
    text << in.rdbuf();
    return text.str();
}

std::string withCrLf(const std::string& text) {
    std::string result = text;
    replaceAll(result, "\n", "\r\n");
    return result;
}

// Each character of alleleTypes is one marker, so "SS" gives two markers named M1 and M2; genotype
// i takes the id and the two allele vectors of spec i.
GenotypeData makeData(const std::string& alleleTypes, const std::vector<GenotypeSpec>& genotypes) {
    GenotypeData data;
    int numMarkers = static_cast<int>(alleleTypes.size());
    data.setMarkerCount(numMarkers);
    data.setGenotypeCount(static_cast<int>(genotypes.size()));
    data.alleleTypes = alleleTypes;
    for (int k = 0; k < numMarkers; ++k) data.markerNames[k] = "M" + intToString(k + 1);
    for (size_t i = 0; i < genotypes.size(); ++i) {
        Haplotype first, second;
        first.alleles = genotypes[i].first;
        second.alleles = genotypes[i].second;
        data.genotypes[i].setId(genotypes[i].id);
        data.genotypes[i].setHaplotypes(first, second);
    }
    // Allele frequencies are recomputed so that the allele tables compare equal with those of a
    // data set that was read, which sameData checks.
    data.updateAlleleFrequencies();
    return data;
}

namespace {

std::string describe(const AlleleVector& alleles) {
    std::string text;
    for (int a : alleles) text += intToString(a) + " ";
    return text;
}

} // namespace

// Counts, types, positions and names are checked before the loops, so indexing the second set
// never goes past its end; only the first difference is reported.
testing::AssertionResult sameData(const GenotypeData& expected, const GenotypeData& actual) {
    auto fail = [](const std::string& what) { return testing::AssertionFailure() << what; };
    if (expected.numGenotypes != actual.numGenotypes || expected.numMarkers != actual.numMarkers ||
        expected.numPrimaryGenotypes != actual.numPrimaryGenotypes)
        return fail("counts differ: " + intToString(actual.numGenotypes) + " genotypes, " +
                    intToString(actual.numMarkers) + " markers, " +
                    intToString(actual.numPrimaryGenotypes) + " primary");
    if (expected.alleleTypes != actual.alleleTypes)
        return fail("allele types '" + actual.alleleTypes + "' instead of '" +
                    expected.alleleTypes + "'");
    if (expected.markerPositions != actual.markerPositions) return fail("marker positions differ");
    if (expected.markerNames != actual.markerNames) return fail("marker names differ");
    if (expected.genotypes.size() != actual.genotypes.size())
        return fail("genotype vectors differ");
    for (size_t i = 0; i < expected.genotypes.size(); ++i) {
        const Genotype& e = expected.genotypes[i];
        const Genotype& a = actual.genotypes[i];
        std::string where = "genotype " + intToString(static_cast<int>(i)) + ": ";
        if (e.id != a.id) return fail(where + "id '" + a.id + "' instead of '" + e.id + "'");
        for (int j = 0; j < 2; ++j) {
            const Haplotype& eh = e.haplotypes[j];
            const Haplotype& ah = a.haplotypes[j];
            if (eh.alleles != ah.alleles)
                return fail(where + "alleles " + describe(ah.alleles) + "instead of " +
                            describe(eh.alleles));
            if (eh.name != ah.name) return fail(where + "haplotype name '" + ah.name + "'");
            // Weights are compared exactly with !=, so values that differ only by rounding count
            // as different.
            if (eh.weight != ah.weight) return fail(where + "haplotype weight differs");
        }
        if (e.numHeterozygous != a.numHeterozygous || e.numMissingMarkers != a.numMissingMarkers ||
            e.numMissingAlleles != a.numMissingAlleles)
            return fail(where + "counts differ");
    }
    if (expected.alleleTables.size() != actual.alleleTables.size())
        return fail("allele table counts differ");
    for (size_t k = 0; k < expected.alleleTables.size(); ++k) {
        const AlleleTable& e = expected.alleleTables[k];
        const AlleleTable& a = actual.alleleTables[k];
        // Sizes are compared first so that a[n] stays in range; entries are compared by position,
        // so the same alleles in another order count as a difference.
        bool same = e.size() == a.size();
        for (size_t n = 0; same && n < e.size(); ++n)
            same = e[n].allele == a[n].allele && e[n].frequency == a[n].frequency;
        if (!same)
            return fail("allele table of marker " + intToString(static_cast<int>(k)) + " differs");
    }
    return testing::AssertionSuccess();
}
