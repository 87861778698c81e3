// What a writer would refuse stops the run before anything is written: in solve mode before
// the work, in convert mode before the output file is opened.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

class WriteChecksTest : public CliTest {
protected:
    void removeFiles(const Files& files) const {
        for (const auto& file : files) std::remove((workDir + "/" + file.first).c_str());
    }
};

struct RefusedRun {
    Files inputs;
    std::string args;
    std::string error;
};

// Each input would be solved and then refused by the writer; the refusal now comes first.
TEST_F(WriteChecksTest, SolveRefusesWhatItCouldNotWriteBeforeTheWork) {
    const RefusedRun cases[] = {
        // Rows with no columns read as an individual with an empty name, which the table
        // cannot hold as a row's first token.
        {{{"n.hpm", "Id\tM1\tM2\na\t1\t2\na\t2\t1\n\n\nb\t1\t1\nb\t2\t2\n"}},
         "-f HPM n.hpm",
         "ERROR: Can not write name \"\" of genotype  in HPM format!\n"},
        // The blank stands in the second row of the first individual, where it reads back; the
        // solve may put it in the first row, whose first field gives the marker count.
        {{{"s.hap",
           "ACGT   0 0 a\nAC T   1 0 a\nACGT   2 0 b\nCATA   3 0 b\n"
           "CAGT   4 0 c\nCCTT   5 0 c\n"},
          {"s.markers", " 0   M1   0\n"}},
         "-f BENCH2 s.hap s.markers",
         "ERROR: Can not write allele 32 of genotype a at marker M3 in BENCH2 format!\n"},
    };
    for (const RefusedRun& c : cases) {
        writeFiles(c.inputs);
        // Nothing of the solve was printed: no pattern search, no engine line.
        expectStoppedBeforeTheWork(c.args, c.error, c.args);
        removeFiles(c.inputs);
    }
}

// Data sets the output format cannot hold: each would be written and then read back as another
// data set, or not at all.
TEST_F(WriteChecksTest, ConvertRefusesDataSetsTheFormatCannotHold) {
    const std::string noGenotypes = "Id\tM1\tM2\n", noMarkers = "Id\na\na\n";
    const RefusedRun cases[] = {
        // The PHASE reader takes a count of 0 for another type of file.
        {{{"in.hpm", noGenotypes}},
         "-t PHASE in.hpm out",
         "ERROR: Can not write a data set without genotypes in PHASE format!\n"},
        {{{"in.hpm", noMarkers}},
         "-t PHASE in.hpm out",
         "ERROR: Can not write a data set without markers in PHASE format!\n"},
        // Without rows the markers are not read back; without markers the row number would be
        // read as the one allele of every row.
        {{{"in.hpm", noGenotypes}},
         "-t BENCH2 in.hpm out out.markers",
         "ERROR: Can not write a data set without genotypes in BENCH2 format!\n"},
        {{{"in.hpm", noMarkers}},
         "-t BENCH3 in.hpm out out.markers out.extra",
         "ERROR: Can not write a data set without markers in BENCH3 format!\n"},
    };
    for (const RefusedRun& c : cases) {
        writeFiles(c.inputs);
        const Files before = snapshot();
        CliResult result = run("--nologo -f HPM " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.error) << c.args;
        EXPECT_EQ(snapshot(), before) << c.args;
        removeFiles(c.inputs);
    }

    // What does read back is still written: the tables hold either, the empty BENCH set is an
    // empty haplotype file.
    writeFiles({{"a.hpm", noGenotypes}, {"b.hpm", noMarkers}, {"e.hpm", "Id\n"}});
    for (const char* args : {"a.hpm a.hpm2", "b.hpm b.hpm2"}) {
        CliResult result = run(std::string("--nologo -f HPM -t HPM2 ") + args);
        EXPECT_EQ(result.exitCode, 0) << args << result.err;
    }
    EXPECT_EQ(readFile("a.hpm2"), "Id\tM1 M2 \n");
    EXPECT_EQ(readFile("b.hpm2"), "Id\t\na\t\na\t\n");
    CliResult result = run("--nologo -f HPM -t BENCH2 e.hpm e.hap e.markers");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("e.hap"), "");
    EXPECT_EQ(readFile("e.markers"), "");
}

} // namespace
