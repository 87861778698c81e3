// Solve and convert never replace an input by mistake and never leave a broken file behind.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>; // name, content

const std::string SmallPhase =
    "3\n4\nP 0 1000 2000 3000\nSSSS\n"
    "a\nA C G T \nA C G T \n"
    "b\nA C G T \nC A T ? \n"
    "c\nC A G T \nC C T T \n";
const std::string BenchRows =
    "ACGT   0 0 a\nACGT   1 0 a\nACGT   2 0 b\nCATA   3 0 b\n"
    "CAGT   4 0 c\nCCTT   5 0 c\n";
const std::string BenchMarkers = " 0   M1   0\n 1   M2   1000\n 2   M3   2000\n 3   M4   3000\n";

class SafetyTest : public CliTest {
protected:
    void writeFiles(const Files& files) const {
        for (const auto& file : files) writeFile(file.first, file.second);
    }

    // Every file of the working directory with its content (links as "-> target").
    Files snapshot() const {
        Files files;
        for (const std::string& name : listFiles()) {
            std::string path = workDir + "/" + name;
            char target[256] = {};
            ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
            files[name] = length >= 0 ? "-> " + std::string(target, static_cast<size_t>(length))
                                      : readFile(name);
        }
        return files;
    }

    // Runs the binary under a small file size limit (one or two kilobytes), from a shell that
    // leaves the size signal as it is. A run that stops after the engine's work ends with the
    // engine's pools in use, which the leak checker of a sanitizer build would report.
    CliResult runLimited(const std::string& args) const {
        std::string out = workDir + "/../limited.out", err = workDir + "/../limited.err";
        return runCaptured("cd '" + workDir +
                               "' && ulimit -f 2 && ASAN_OPTIONS=detect_leaks=0 exec '" +
                               VARNEL_BINARY + "' " + args,
                           out, err);
    }
};

TEST_F(SafetyTest, SolveNeverReplacesAnInput) {
    struct Case {
        const char* what;
        Files files;
        const char* link; // "name target", or empty
        bool hardLink;
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"marker file named like the haplotype output",
         {{"h", BenchRows}, {"h.reconstructed", BenchMarkers}},
         "",
         false,
         "-f BENCH2 h h.reconstructed",
         "ERROR: Output file h.reconstructed is the input file h.reconstructed!\n"},
        {"further file named like the marker output",
         {{"h", BenchRows}, {"m", BenchMarkers}, {"m.reconstructed", BenchRows}},
         "",
         false,
         "-f BENCH3 h m m.reconstructed",
         "ERROR: Output file m.reconstructed is the input file m.reconstructed!\n"},
        {"an input named like the pattern output",
         {{"h", BenchRows}, {"h.patterns", BenchMarkers}},
         "",
         false,
         "-f BENCH2 --output-patterns 1 h h.patterns",
         "ERROR: Output file h.patterns is the input file h.patterns!\n"},
        {"the output a link to the input",
         {{"real.phase", SmallPhase}},
         "real.phase.reconstructed real.phase",
         false,
         "real.phase",
         "ERROR: Output file real.phase.reconstructed is the input file real.phase!\n"},
        {"the output a second name of the input",
         {{"real.phase", SmallPhase}},
         "real.phase.reconstructed real.phase",
         true,
         "./real.phase",
         "ERROR: Output file ./real.phase.reconstructed is the input file ./real.phase!\n"},
        {"both outputs one file",
         {{"h", BenchRows}},
         "",
         false,
         "-f BENCH2 h h",
         "ERROR: Output file h.reconstructed is also the output file h.reconstructed!\n"},
    };
    for (const Case& c : cases) {
        for (const std::string& name : listFiles()) std::remove((workDir + "/" + name).c_str());
        writeFiles(c.files);
        std::string link = c.link;
        if (!link.empty()) {
            std::string name = link.substr(0, link.find(' ')),
                        target = link.substr(link.find(' ') + 1);
            std::string linkPath = workDir + "/" + name;
            if (c.hardLink)
                ASSERT_EQ(::link((workDir + "/" + target).c_str(), linkPath.c_str()), 0);
            else
                ASSERT_EQ(::symlink(target.c_str(), linkPath.c_str()), 0);
        }
        Files before = snapshot();
        CliResult result = run("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.what;
        EXPECT_EQ(result.err, c.error) << c.what;
        // Stopped before the work: the engine never started.
        EXPECT_EQ(result.out.find("Running Varnel engine"), std::string::npos) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
}

TEST_F(SafetyTest, SolveChecksItsOutputsBeforeTheWork) {
    writeFiles({{"small.phase", SmallPhase}, {"p.phase", SmallPhase}, {"h", BenchRows}});
    ASSERT_EQ(::mkdir((workDir + "/small.phase.reconstructed").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((workDir + "/p.phase.patterns").c_str(), 0755), 0);
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"small.phase", "ERROR: Can not open file small.phase.reconstructed!\n"},
        {"--output-patterns 1 p.phase", "ERROR: Can not open file p.phase.patterns!\n"},
        {"-f BENCH2 h /proc/version", "ERROR: Can not open file /proc/version.reconstructed!\n"},
    };
    Files before = snapshot();
    for (const Case& c : cases) {
        CliResult result = run("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.error) << c.args;
        EXPECT_EQ(result.out.find("Running Varnel engine"), std::string::npos) << c.args;
        EXPECT_EQ(snapshot(), before) << c.args;
    }
}

TEST_F(SafetyTest, ConvertOntoItsOwnInput) {
    writeFiles({{"small.phase", SmallPhase},
                {"h", BenchRows.substr(0, 52)},
                {"m", BenchMarkers},
                {"e", BenchRows.substr(52)}});
    ASSERT_EQ(run("--nologo -f BENCH3 -t BENCH2 h m e whole.hap whole.markers").exitCode, 0);

    CliResult result = run("--nologo -t PHASE small.phase small.phase");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("small.phase"), SmallPhase);
    result = run("--nologo -f BENCH3 -t BENCH2 h m e h m");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("h"), readFile("whole.hap"));
    EXPECT_EQ(readFile("m"), readFile("whole.markers"));
    EXPECT_EQ(listFiles(), (Lines{"e", "h", "m", "small.phase", "whole.hap", "whole.markers"}));
}

TEST_F(SafetyTest, AFailedWriteLeavesTheFileItWouldReplace) {
    writeFile("data.phase", exampleFile("example.phase")); // larger than the size limit
    writeFile("data.phase.reconstructed", "an earlier result\n");
    struct Case {
        std::string args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"-t PHASE data.phase data.phase", "ERROR: Can not write file data.phase!\n"},
        {"-t HPM data.phase data.phase.reconstructed",
         "ERROR: Can not write file data.phase.reconstructed!\n"},
        {"-d 3 -i 0 data.phase", "ERROR: Can not write file data.phase.reconstructed!\n"},
    };
    Files before = snapshot();
    for (const Case& c : cases) {
        CliResult result = runLimited("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.error) << c.args;
        EXPECT_EQ(snapshot(), before) << c.args; // nothing replaced, no temporary file left
    }
    // A device is written in place, never replaced.
    CliResult result = run("--nologo -t PHASE data.phase /dev/full");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "ERROR: Can not write file /dev/full!\n");
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(SafetyTest, WritersRefuseAllelesThatWouldReadBackOtherwise) {
    writeFiles({{"m.phase", "2\n2\nMM\na\n1 100\n2 36\nb\n1 49\n2 100\n"},
                {"b.phase", "1\n3\nMMM\na\n257 48 57\n1 1 1\n"},
                {"c.hpm", "Id M1 M2\na 1 100\na 49 3\nb 49 100\nb 1 3\n"}});
    Files before = snapshot();
    CliResult result = run("--nologo -t HPM2 m.phase m.hpm2");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ERROR: Can not write allele 100 of genotype a at marker M2 in HPM2 format!\n");
    result = run("--nologo -t BENCH2 b.phase b.hap b.markers");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err,
              "ERROR: Can not write allele 257 of genotype a at marker M1 in BENCH2 format!\n");
    EXPECT_EQ(snapshot(), before);

    // The HPM reader keeps markers of alleles above 35 as numbers, so nothing merges.
    result = run("--nologo -f HPM -t HPM c.hpm c2.hpm");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(readFile("c2.hpm"), "Id\tM1 M2 \na\t1 100 \na\t49 3 \nb\t49 100 \nb\t1 3 \n");
}

} // namespace
