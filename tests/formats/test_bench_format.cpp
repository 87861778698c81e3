/*
 * Tests BENCH2 and BENCH3 reading and writing on top of FormatTest: fixtures, CRLF copies, pipes
 * named /dev/fd/N, marker-file rules, error exits checked by death tests, byte-exact writer
 * output, alleles the writer refuses, and what failed writes leave on disk. PipeInput feeds text
 * through a real pipe whose /dev/fd name is passed in place of a file, and pipeNames keeps the
 * pipes alive while a read uses them. Each error case runs in a death test and must exit with code
 * 1 and print exactly the lines that errorLine or errorLineKeeping describe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "format_test_support.h"
#include "formats/bench_format.h"
#include "support/strings.h"

namespace {

// The missing allele, used in expected data.
const int X = MissingAllele;

// Every marker has type 'S', the only type these tests use.
GenotypeData benchData(const std::vector<GenotypeSpec>& genotypes, int numMarkers) {
    return makeData(std::string(numMarkers, 'S'), genotypes);
}

// Takes the data by value and replaces all marker names and positions, as a marker file would
// supply them.
GenotypeData withMarkers(GenotypeData data, const std::vector<std::string>& names,
                         const std::vector<int>& positions) {
    data.markerNames = names;
    data.markerPositions = positions;
    return data;
}

// A write may take fewer bytes than asked, so the loop continues from the offset reached; zero or
// an error, such as EPIPE once the read end is closed, stops it.
void writeAll(int descriptor, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
        if (n <= 0) return; // the reader went away
        done += static_cast<size_t>(n);
    }
}

// A pipe holding the text, named as a process substitution names it (/dev/fd/N): the reader
// can read it once, and opening the name again gives what is left. Text that the pipe holds
// whole is written at once, so that a death test's child reads it; longer text is written by a
// thread while the reader reads.
class PipeInput {
public:
    // If pipe fails, the failure is recorded and name stays empty with readEnd -1, so the
    // destructor closes nothing.
    explicit PipeInput(const std::string& text) {
        int ends[2];
        if (::pipe(ends) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        readEnd = ends[0];
        // /dev/fd/N names the read end in this process; opening that name gives a new descriptor
        // on the same pipe, so whatever one reader consumes is gone for the next.
        name = "/dev/fd/" + intToString(readEnd);
        const int writeEnd = ends[1];
        // Text that fits the pipe's capacity is written in full and the write end closed, so the
        // reader sees end of file; a forked death-test child has no copy of a writer thread, so
        // its text must already be in the pipe.
        const int capacity = ::fcntl(writeEnd, F_GETPIPE_SZ);
        if (capacity > 0 && text.size() <= static_cast<size_t>(capacity)) {
            writeAll(writeEnd, text);
            ::close(writeEnd);
            return;
        }
        // The descriptor and the text are captured by value, so the thread does not depend on this
        // constructor's locals.
        writer = std::thread([writeEnd, text] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE); // a reader that stopped early ends the write only
            // The mask applies to this thread only; SIGPIPE raised by this thread's write stays
            // blocked, so write returns EPIPE and writeAll returns.
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            writeAll(writeEnd, text);
            ::close(writeEnd);
        });
    }
    // The read end is closed before the join, so a writer still blocked on a full pipe gets an
    // error instead of waiting forever.
    ~PipeInput() {
        if (readEnd >= 0) ::close(readEnd);
        if (writer.joinable()) writer.join();
    }
    // A copy would close the same descriptor twice.
    PipeInput(const PipeInput&) = delete;
    PipeInput& operator=(const PipeInput&) = delete;

    std::string name;

private:
    int readEnd = -1;
    std::thread writer;
};

// Without /dev/fd, pipes have no usable names, and the pipe tests are skipped.
bool pipesHaveNames() { return ::access("/dev/fd/0", F_OK) == 0; }

// The names of pipes holding the contents, kept open by pipes.
std::vector<std::string> pipeNames(const std::vector<std::string>& contents,
                                   std::vector<std::unique_ptr<PipeInput>>& pipes) {
    // PipeInput can be neither copied nor moved, so it is held by unique_ptr; the caller's vector
    // keeps every pipe open until the read is over.
    std::vector<std::string> names;
    for (const std::string& content : contents) {
        pipes.push_back(std::make_unique<PipeInput>(content));
        names.push_back(pipes.back()->name);
    }
    return names;
}

// BENCH files of a BENCH2 or BENCH3 read: the haplotype file, the marker file, the further one.
struct BenchFiles {
    const char* what;
    std::vector<std::string> contents;
    // Three contents mean a further file, which selects BENCH3.
    const char* format() const { return contents.size() == 3 ? "BENCH3" : "BENCH2"; }
};

// Two rows for each of n individuals, longer in all than a pipe holds.
std::string manyRows(int n) {
    // Each line is 60 copies of one character from "12ACGT", chosen by (i + j) % 6, then "   ",
    // the number 2i+j, " 0 individual" and i; for i = 0 that is 60 '1's then "   0 0 individual0",
    // and 60 '2's then "   1 0 individual0".
    std::string text;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 2; ++j)
            text += std::string(60, "12ACGT"[(i + j) % 6]) + "   " + intToString(2 * i + j) +
                    " 0 individual" + intToString(i) + "\n";
    return text;
}

} // namespace

using BenchRead = FormatTest;

// The first line both gives the marker count and is the first row: a pipe, read once, must
// give every row all the same.
TEST_F(BenchRead, PipesReadAsTheFilesDo) {
    if (!pipesHaveNames()) GTEST_SKIP() << "no /dev/fd names for pipes";
    const std::string hap = readWholeFile(fixture("sample.hap"));
    const std::string markers = readWholeFile(fixture("sample.markers"));
    const std::string extra = readWholeFile(fixture("sample_extra.hap"));
    const BenchFiles cases[] = {
        {"the sample", {hap, markers}},
        {"the sample with its further file", {hap, markers, extra}},
        {"rows beyond what a pipe holds", {manyRows(2500), markers}},
        {"a further file beyond what a pipe holds", {hap, markers, manyRows(2500)}},
        {"a last line without its line end", {"12 0 0 a\n21 1 0 a", ""}},
        {"an empty haplotype file", {"", markers}},
    };
    // Each case is read once from regular files and once through pipes holding the same bytes, and
    // both results must be identical; the pipes are destroyed at the end of each iteration.
    for (const BenchFiles& c : cases) {
        std::vector<std::string> files;
        for (size_t i = 0; i < c.contents.size(); ++i)
            files.push_back(writeFile("file" + intToString(static_cast<int>(i)), c.contents[i]));
        GenotypeData fromFiles = readAs(c.format(), files);

        std::vector<std::unique_ptr<PipeInput>> pipes;
        EXPECT_TRUE(sameData(fromFiles, readAs(c.format(), pipeNames(c.contents, pipes))))
            << c.what;
    }
}

// Errors read through pipes must match those from files; where a message names a file it names the
// path that was given, which is /dev/fd/N for a pipe.
TEST_F(BenchRead, PipesGiveTheErrorsOfTheFiles) {
    if (!pipesHaveNames()) GTEST_SKIP() << "no /dev/fd names for pipes";
    const std::string hap4 = "11 0 0 a\n11 1 0 a\n11 2 0 b\n11 3 0 b\n";
    struct Case {
        BenchFiles files;
        std::string message;
        int namedFile; // the file the message names, -1 for none
    } cases[] = {
        {{"a short row", {"01010\n11111\n0101\n", ""}}, "Incorrect haplotype data in line 4", 0},
        {{"an empty row", {"01010\n11111\n\n1\n", ""}}, "Incorrect haplotype data in line 4", 0},
        {{"an odd number of rows", {"11\n11\n11\n", ""}}, "Incorrect haplotype data in line 5", -1},
        {{"a short row in the further file", {hap4, "", "1\n"}},
         "Incorrect haplotype data in line 6",
         2},
        {{"an odd number of rows with the further file", {hap4, "", "11\n11\n11\n"}},
         "Incorrect haplotype data in line 9",
         -1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files;
        for (size_t i = 0; i < c.files.contents.size(); ++i)
            files.push_back(
                writeFile("file" + intToString(static_cast<int>(i)), c.files.contents[i]));
        std::vector<std::unique_ptr<PipeInput>> pipes;
        // The initializer list is built before the loop starts, so the pipes already exist when
        // the file names are tried first.
        for (const std::vector<std::string>& given : {files, pipeNames(c.files.contents, pipes)}) {
            std::string expected = c.message;
            if (c.namedFile >= 0) expected += " of " + given[static_cast<size_t>(c.namedFile)];
            EXPECT_EXIT(readAs(c.files.format(), given), testing::ExitedWithCode(1),
                        errorLine(expected + "!"))
                << c.files.what << " from " << given[0];
        }
    }
}

// The expected data set for the fixture pair: two individuals over four markers, with names and
// positions from the marker file.
TEST_F(BenchRead, Bench2Fixture) {
    GenotypeData expected =
        withMarkers(benchData({{"A", {'1', X, '1', '1'}, {'2', '1', '1', '2'}},
                               {"John_Smith_", {'1', '2', 'C', X}, {'2', '1', 'C', 'G'}}},
                              4),
                    {"name", "rs2", "rs7", "M4"}, {0, 1000, 5000, 3000});
    EXPECT_TRUE(
        sameData(expected, readAs("BENCH2", {fixture("sample.hap"), fixture("sample.markers")})));

    // The same fixtures with every line ending changed to "\r\n" must give identical data.
    std::string hap = writeFile("crlf.hap", withCrLf(readWholeFile(fixture("sample.hap"))));
    std::string markers =
        writeFile("crlf.markers", withCrLf(readWholeFile(fixture("sample.markers"))));
    EXPECT_TRUE(sameData(expected, readAs("BENCH2", {hap, markers})));
}

// The cast assumes the BENCH3 format is a BenchFormat; the further file's individual comes after
// the two primary ones, at index 2.
TEST_F(BenchRead, Bench3AppendsTheFurtherIndividualsAsNonPrimary) {
    auto format = makeFormat(
        "BENCH3", {fixture("sample.hap"), fixture("sample.markers"), fixture("sample_extra.hap")});
    GenotypeData read;
    format->read(read);
    const auto& bench = static_cast<const BenchFormat&>(*format);
    EXPECT_EQ(bench.numPrimaryIndividuals, 2);
    EXPECT_EQ(bench.numExtraIndividuals, 1);
    EXPECT_EQ(read.numGenotypes, 3);
    EXPECT_EQ(read.numPrimaryGenotypes, 2);
    EXPECT_EQ(read.genotypes[2].id, "e");
    // The pair position starts again at 1 in the further file.
    EXPECT_EQ(read.genotypes[2].haplotypes[1].alleles, AlleleVector(4, '2'));
}

TEST_F(BenchRead, ReaderCases) {
    std::string noMarkers = writeFile("empty.markers", "");
    struct Case {
        const char* what;
        std::string text;
        GenotypeData expected;
    } cases[] = {
        {"the first field gives the marker count", "  0190   0 0 a\n9009 1 0 b\n",
         benchData({{"a", {X, '1', '1', X}, {'2', X, X, '2'}}}, 4)},
        {"a field one character too long", "0000 0 0 a\n0000 1 0 a\n01011 7 0 John\n1111\n",
         benchData({{"a", {X, X, X, X}, {X, X, X, X}},
                    {"0_John", {X, '1', X, '1'}, {'1', '1', '1', '1'}}},
                   4)},
        {"only alleles give an empty name; tabs in a name stay", "12\n21 0 0 x\ty\n",
         benchData({{"", {'1', '2'}, {'2', '1'}}}, 2)},
        {"blanks and tabs after the first character are alleles", "abc 0 0 n\na \tx\n",
         benchData({{"n", {'a', 'b', 'c'}, {'a', ' ', '\t'}}}, 3)},
        {"an empty file", "", benchData({}, 0)},
    };
    // Each text is read as BENCH2 with an empty marker file; in the first case the field "0190"
    // sets four markers, '0' reads as missing, and '9' reads as '1' in the first row and as '2' in
    // the second, which gives {X,'1','1',X} and {'2',X,X,'2'}.
    for (const Case& c : cases) {
        GenotypeData read = readAs("BENCH2", {writeFile("in.hap", c.text), noMarkers});
        EXPECT_TRUE(sameData(c.expected, read)) << c.what;
    }
}

// With three markers, indices -1 and 3 are ignored, the last line for an index wins (index 0 gives
// "second" at -8), "+1" counts as index 1, and "9x" gives position 9.
TEST_F(BenchRead, MarkerFileLines) {
    std::string hap = writeFile("in.hap", "111\n111\n");
    std::string markers = writeFile("in.markers",
                                    "2 rs7 5000 extra fields\n-1 x 1\n3 y 2\n\n1 late\n0 first 7\n"
                                    "0 second -8\n1 rs2\n+1 plus 9x\n");
    GenotypeData read = readAs("BENCH2", {hap, markers});
    EXPECT_EQ(read.markerNames, (std::vector<std::string>{"second", "plus", "rs7"}));
    EXPECT_EQ(read.markerPositions, (std::vector<int>{-8, 9, 5000}));
}

// Each case must end the program with exit code 1, printing the message and, for a file that does
// not exist, the system's reason on a second line.
TEST_F(BenchRead, ErrorsEndTheProgram) {
    const std::string NoFile = "No such file or directory";
    std::string markers = writeFile("in.markers", "");
    std::string hap4 = writeFile("four.hap", "11 0 0 a\n11 1 0 a\n11 2 0 b\n11 3 0 b\n");
    struct Case {
        std::vector<std::string> files;
        std::string message, cause = "";
    } cases[] = {
        {{writeFile("three.hap", "11\n11\n11\n"), markers}, "Incorrect haplotype data in line 5!"},
        {{hap4, markers, writeFile("x3.hap", "11\n11\n11\n")},
         "Incorrect haplotype data in line 9!"},
        {{writeFile("x.hap", "01010\n11111\n0101\n"), markers},
         "Incorrect haplotype data in line 4 of " + path("x.hap") + "!"},
        {{writeFile("x.hap", "01010\n11111\n\n1\n"), markers},
         "Incorrect haplotype data in line 4 of " + path("x.hap") + "!"},
        {{hap4, markers, writeFile("short.hap", "1\n")},
         "Incorrect haplotype data in line 6 of " + path("short.hap") + "!"},
        {{path("missing.hap"), markers}, "Can not open file " + path("missing.hap") + "!", NoFile},
        {{hap4, path("missing.markers")},
         "Can not open file " + path("missing.markers") + "!",
         NoFile},
        {{writeFile("empty.hap", ""), path("missing.markers")},
         "Can not open file " + path("missing.markers") + "!",
         NoFile},
        {{hap4, markers, path("missing.hap")},
         "Can not open file " + path("missing.hap") + "!",
         NoFile},
    };
    for (const Case& c : cases)
        EXPECT_EXIT(readAs(c.files.size() == 3 ? "BENCH3" : "BENCH2", c.files),
                    testing::ExitedWithCode(1), errorLine(c.message, c.cause))
            << c.message;
}

TEST_F(BenchRead, RowsLongerThanTheOldBufferReadWhole) {
    // A row of 450000 alleles checks that a line of any length is read whole.
    const int numMarkers = 450000; // more markers than the old line buffer had characters
    std::string first(numMarkers, '1'), second(numMarkers, '2');
    second.back() = '9';
    std::string hap = writeFile("long.hap", first + "   0 0 long name\n" + second + "   1 0 x\n");
    GenotypeData read = readAs("BENCH2", {hap, writeFile("long.markers", "")});
    ASSERT_EQ(read.numMarkers, numMarkers);
    ASSERT_EQ(read.numGenotypes, 1);
    EXPECT_EQ(read.genotypes[0].id, "long_name");
    // The final '9' of the second row reads as '2', and the blank in "long name" becomes '_'.
    EXPECT_EQ(read.genotypes[0].haplotypes[1].alleles.back(), '2');
}

using BenchWrite = FormatTest;

// Alleles are written as single bytes (1, 2 and 3 as \x01 to \x03), a missing allele as '0', and
// each row ends with "   ", the running row number, " 0 " and the id with blanks turned into '_'.
TEST_F(BenchWrite, WritesTheLayoutByteForByte) {
    GenotypeData data = makeData(
        "SSS", {{"g1", {'1', X, '2'}, {'2', '1', '1'}}, {"g 2", {1, 2, 3}, {'a', 'A', 'z'}}});
    data.markerNames[1] = "rs7";
    data.markerPositions[2] = 123;
    writeAs("BENCH2", {path("out.hap"), path("out.markers")}, data);
    EXPECT_EQ(readFile("out.hap"), std::string("102   0 0 g1\n211   1 0 g1\n\x01\x02") +
                                       "\x03   2 0 g_2\naAz   3 0 g_2\n");
    EXPECT_EQ(readFile("out.markers"), " 0   M1   0\n 1   rs7   1000\n 2   M3   123\n");
}

TEST_F(BenchWrite, WithConfidenceWritesWeightsInsteadOfNumberAndName) {
    GenotypeData data = makeData("SS", {{"g", {'1', '2'}, {'2', X}}});
    data.genotypes[0].haplotypes[1].weight = 0.25;
    auto format = makeFormat("BENCH2", {path("out.hap"), path("out.markers")});
    static_cast<BenchFormat&>(*format).writeWithConfidence(data, ".reconstructed");
    // With confidence, each row ends with the haplotype's weight to six decimals; the first
    // haplotype keeps weight 1, and the suffix is added to both file names.
    EXPECT_EQ(readFile("out.hap.reconstructed"), "12   1.000000\n20   0.250000\n");
    EXPECT_EQ(readFile("out.markers.reconstructed"), " 0   M1   0\n 1   M2   1000\n");
}

// Output with a suffix goes to new files beside the inputs: the input marker file stays byte for
// byte the same, and the new one is in the writer's layout, with the comment line and extra fields
// dropped.
TEST_F(BenchWrite, SolveOutputLeavesTheInputMarkerFileAlone) {
    std::string hap = writeFile("in.hap", "12 0 0 a\n21 1 0 a\n");
    std::string markers = writeFile("in.markers", "# a comment line\n0 rs1 10 extra\n1 rs2 20\n");
    auto format = makeFormat("BENCH2", {hap, markers});
    GenotypeData read;
    format->read(read);
    format->write(read, ".reconstructed");
    EXPECT_EQ(readFile("in.markers"), "# a comment line\n0 rs1 10 extra\n1 rs2 20\n");
    EXPECT_EQ(readFile("in.markers.reconstructed"), " 0   rs1   10\n 1   rs2   20\n");
    EXPECT_EQ(readFile("in.hap.reconstructed"), "12   0 0 a\n21   1 0 a\n");
}

TEST_F(BenchWrite, AllelesThatWouldNotReadBackStopTheWrite) {
    struct Case {
        int allele;
        int genotype, haplotype, marker;
        std::string message;
    } cases[] = {
        {'\n', 1, 1, 1, "Can not write allele 10 of genotype h at marker M2 in BENCH2 format!"},
        {'\r', 0, 0, 2, "Can not write allele 13 of genotype g at marker M3 in BENCH2 format!"},
        {256, 1, 0, 1, "Can not write allele 256 of genotype h at marker M2 in BENCH2 format!"},
        {' ', 1, 0, 0, "Can not write allele 32 of genotype h at marker M1 in BENCH2 format!"},
        {'\t', 1, 1, 0, "Can not write allele 9 of genotype h at marker M1 in BENCH2 format!"},
        // The first row's first field gives the marker count.
        {' ', 0, 0, 1, "Can not write allele 32 of genotype g at marker M2 in BENCH2 format!"},
        // '0' reads as missing, '9' as '1' or '2' by the row's place in its pair.
        {48, 0, 1, 2, "Can not write allele 48 of genotype g at marker M3 in BENCH2 format!"},
        {57, 1, 0, 0, "Can not write allele 57 of genotype h at marker M1 in BENCH2 format!"},
        {0, 0, 1, 1, "Can not write allele 0 of genotype g at marker M2 in BENCH2 format!"},
        // 305 is written as '1', which the marker's '1' already stands for.
        {305, 1, 1, 2, "Can not write allele 305 of genotype h at marker M3 in BENCH2 format!"},
    };
    // Each case sets one allele of an otherwise writable set, and the message must name that
    // allele's value, genotype id and marker name.
    for (const Case& c : cases) {
        GenotypeData data = makeData("SSS", {{"g", {'1', '1', '1'}, {'2', '2', '2'}},
                                             {"h", {'1', '1', '1'}, {'2', '2', '2'}}});
        data.genotypes[c.genotype].haplotypes[c.haplotype].alleles[c.marker] = c.allele;
        EXPECT_EXIT(writeAs("BENCH2", {path("out.hap"), path("out.markers")}, data),
                    testing::ExitedWithCode(1), errorLine(c.message));
    }
    // Refusals happen before the haplotype file is opened, so none of the children created it.
    EXPECT_FALSE(std::ifstream(path("out.hap")).good()); // nothing written
}

// Blanks and tabs read back when they are not in the first row's first field, which gives the
// marker count.
TEST_F(BenchWrite, BlanksInsideLaterRowsReadBack) {
    GenotypeData data = makeData("SSS", {{"g", {'1', '1', '1'}, {'2', ' ', '\t'}}});
    writeAs("BENCH2", {path("out.hap"), path("out.markers")}, data);
    EXPECT_TRUE(sameData(data, readAs("BENCH2", {path("out.hap"), path("out.markers")})));
}

TEST_F(BenchWrite, FileErrorsEndTheProgram) {
    GenotypeData data = makeData("S", {{"a", {'1'}, {'1'}}});
    EXPECT_EXIT(
        writeAs("BENCH2", {path("no/out.hap"), path("out.markers")}, data, ".reconstructed"),
        testing::ExitedWithCode(1),
        errorLine("Can not open file " + path("no/out.hap.reconstructed") + "!",
                  "No such file or directory"));
    // The complete haplotype file stays under the name the second line gives.
    EXPECT_EXIT(
        writeAs("BENCH2", {path("out.hap"), path("no/out.markers")}, data, ".reconstructed"),
        testing::ExitedWithCode(1),
        errorLineKeeping("Can not open file " + path("no/out.markers.reconstructed") + "!",
                         path("out.hap.reconstructed"), "No such file or directory"));
    // Writes to /dev/full fail with ENOSPC, so the error is reported after the file was opened.
    EXPECT_EXIT(writeAs("BENCH2", {"/dev/full", path("out.markers")}, data),
                testing::ExitedWithCode(1),
                errorLine("Can not write file /dev/full!", "No space left on device"));
    EXPECT_EXIT(writeAs("BENCH2", {path("out.hap"), "/dev/full"}, data), testing::ExitedWithCode(1),
                errorLineKeeping("Can not write file /dev/full!", path("out.hap"),
                                 "No space left on device"));
}

// After each failed marker-file write, the parent checks that the earlier haplotype file still has
// its old content; the new rows go to the temporary named in the error line instead.
TEST_F(BenchWrite, AFailedMarkerFileLeavesTheHaplotypeFileAsItWas) {
    static std::string hap;
    hap = writeFile("out.hap", "old rows\n");
    GenotypeData data = makeData("S", {{"a", {'1'}, {'2'}}});
    EXPECT_EXIT(writeAs("BENCH2", {hap, "/dev/full"}, data), testing::ExitedWithCode(1),
                errorLineKeeping("Can not write file /dev/full!", hap, "No space left on device"));
    EXPECT_EQ(readFile("out.hap"), "old rows\n");
    EXPECT_EXIT(writeAs("BENCH2", {hap, path("no/out.markers")}, data), testing::ExitedWithCode(1),
                errorLineKeeping("Can not open file " + path("no/out.markers") + "!", hap,
                                 "No such file or directory"));
    EXPECT_EQ(readFile("out.hap"), "old rows\n");
}
