// The three run modes and the errors of the format choice, through the binary.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Three individuals, four single-character markers, one allele missing.
const std::string SmallData =
    "3\n4\n"
    "SSSS\n"
    "a\nA C G T \nA C G T \n"
    "b\nA C G T \nC A T ? \n"
    "c\nC A G T \nC C T T \n";

// One individual as parsed from a PHASE file: its identifier line and its two haplotype lines.
struct Individual {
    std::string id;
    // Index 0 comes from the first line after the identifier and index 1 from the second, so
    // comparisons across files keep the file's phase order.
    Lines haplotypes[2]; // one token per marker
};

// Reads what the PHASE writer writes: counts, position line, type line, then the individuals.
std::vector<Individual> parsePhase(const std::string& text) {
    // Assumes the writer's layout of four header lines: two counts, the position line and the type
    // line. Individuals therefore start at index 4 and take three lines each.
    Lines lines = splitLines(text);
    std::vector<Individual> individuals;
    // Splits on single spaces. Appending one space to the line flushes the last word. Runs of
    // spaces and the trailing space of each haplotype line produce no empty tokens, so "A C G T "
    // gives four tokens.
    auto tokens = [](const std::string& line) {
        Lines words;
        std::string word;
        for (char c : line + " ") {
            if (c == ' ') {
                if (!word.empty()) words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return words;
    };
    // The bound i + 2 < size drops a trailing group that lacks its second haplotype line instead
    // of reading past the end.
    for (size_t i = 4; i + 2 < lines.size(); i += 3) {
        Individual individual;
        individual.id = lines[i];
        individual.haplotypes[0] = tokens(lines[i + 1]);
        individual.haplotypes[1] = tokens(lines[i + 2]);
        individuals.push_back(individual);
    }
    return individuals;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Keeps what stays visible of each line after carriage returns (progress lines).
Lines visibleLines(const std::string& text) {
    // Progress output rewrites a line with '\r'. Only the text after the last carriage return is
    // what a terminal would show, so "10%\r50%\rdone" becomes "done". Lines without '\r' are kept
    // as they are.
    Lines lines = splitLines(text);
    for (std::string& line : lines) {
        size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
    }
    return lines;
}

// Each test starts with exactly these three input files in its working directory. The listFiles
// checks below compare against that set plus whatever the run wrote.
class ModesTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFile("data.phase", exampleFile("example.phase"));
        writeFile("truth.phase", exampleFile("example.truth.phase"));
        writeFile("small.phase", SmallData);
    }
};

// Solves the 30-marker, 40-individual example with the default model, then checks the written file
// against both its input and the true haplotypes.
TEST_F(ModesTest, SolveWritesTheReconstruction) {
    CliResult result = run("--nologo data.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Lines out = splitLines(result.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0], "Reading genotype file ...");
    EXPECT_EQ(out[1], "Succesfully read Haplotype file with 30 markers and 40 genotypes.");
    EXPECT_TRUE(contains(out, "Running Varnel engine MV ...")) << result.out;
    // rfind(prefix, 0) == 0 is a starts-with test; the timing value itself varies between runs.
    EXPECT_EQ(out.back().rfind("Solving Time = ", 0), 0u) << out.back();
    EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
    // Solving writes a single new file, named after the input with ".reconstructed" appended.
    EXPECT_EQ(listFiles(),
              (Lines{"data.phase", "data.phase.reconstructed", "small.phase", "truth.phase"}));

    // Every individual keeps its alleles; the missing ones are filled in.
    std::vector<Individual> input = parsePhase(readFile("data.phase"));
    std::vector<Individual> output = parsePhase(readFile("data.phase.reconstructed"));
    ASSERT_EQ(output.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(output[i].id, input[i].id);
        // 30 matches the marker count the binary reported on reading.
        ASSERT_EQ(output[i].haplotypes[0].size(), 30u);
        ASSERT_EQ(output[i].haplotypes[1].size(), 30u);
        for (size_t m = 0; m < 30; ++m) {
            const std::string& a = input[i].haplotypes[0][m];
            const std::string& b = input[i].haplotypes[1][m];
            const std::string& x = output[i].haplotypes[0][m];
            const std::string& y = output[i].haplotypes[1][m];
            EXPECT_NE(x, "?");
            EXPECT_NE(y, "?");
            // Only markers with both input alleles known are checked for the allele pair. The pair
            // may come back in either order because solving may swap the phase. Markers with a
            // missing allele are only required to be filled.
            if (a != "?" && b != "?") {
                EXPECT_TRUE((a == x && b == y) || (a == y && b == x))
                    << input[i].id << " marker " << m;
            }
        }
    }

    // The mosaic's founders are few, so the phase comes out mostly right.
    result = run("--nologo -e data.phase.reconstructed truth.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    out = splitLines(result.out);
    // Compare output has five lines: the reading line, one read line per file, an empty line and
    // the rates line.
    ASSERT_EQ(out.size(), 5u);
    double switchError = 1.0;
    // The format reads only the first rate, the switch error; sscanf returns 1 when it was parsed.
    ASSERT_EQ(std::sscanf(out[4].c_str(), "Switch Error = %lf", &switchError), 1) << out[4];
    EXPECT_LT(switchError, 0.25);
}

// The pattern counts the engine reports on standard error, one per search.
std::vector<int> patternCounts(const std::string& err) {
    // Each search prints the key once. atoi reads the digits right after it. Restarting the search
    // at at + 1 finds each occurrence exactly once, in output order.
    std::vector<int> counts;
    const std::string key = "Found haplotype patterns: ";
    for (size_t at = err.find(key); at != std::string::npos; at = err.find(key, at + 1))
        counts.push_back(std::atoi(err.c_str() + at + key.size()));
    return counts;
}

TEST_F(ModesTest, ModelOptionsReachTheEngine) {
    // The default run does a single search, and its count is the reference each option must move
    // away from.
    CliResult base = run("--nologo data.phase");
    ASSERT_EQ(base.exitCode, 0) << base.err;
    std::vector<int> baseCounts = patternCounts(base.err);
    ASSERT_EQ(baseCounts.size(), 1u) << base.err;
    // Each option changes what the first search finds.
    std::map<std::string, int> firstCounts;
    // Each entry sets or changes one model parameter. "-m MC -o 2" is compared against "-m MC"
    // below, so the order option is shown to matter within the MC model and not only through the
    // model switch.
    for (const std::string args :
         {"-a 10", "--min-freq-abs 0 -r 0.2", "-n 20", "--max-pattern-len 2", "--min-pattern-len 3",
          "-m MC", "-m MC -o 2"}) {
        CliResult result = run("--nologo " + args + " data.phase");
        ASSERT_EQ(result.exitCode, 0) << args << result.err;
        std::vector<int> counts = patternCounts(result.err);
        ASSERT_EQ(counts.size(), 1u) << args;
        EXPECT_NE(counts[0], baseCounts[0]) << args;
        firstCounts[args] = counts[0];
    }
    EXPECT_NE(firstCounts["-m MC"], firstCounts["-m MC -o 2"]);

    // Iterations search again; the sample size changes what they search in.
    CliResult three = run("--nologo -i 3 data.phase");
    CliResult sampled = run("--nologo -i 3 --sample-size 1 data.phase");
    std::vector<int> threeCounts = patternCounts(three.err);
    std::vector<int> sampledCounts = patternCounts(sampled.err);
    ASSERT_GE(threeCounts.size(), 2u) << three.err;
    ASSERT_GE(sampledCounts.size(), 2u) << sampled.err;
    EXPECT_EQ(threeCounts[0], sampledCounts[0]);
    EXPECT_NE(threeCounts[1], sampledCounts[1]);
    // The exact estimate adjusts the first patterns instead of searching again.
    CliResult exact = run("--nologo -i 3 --exact-estimate data.phase");
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_EQ(patternCounts(exact.err).size(), 1u) << exact.err;
}

// Without --nologo, level 2 still prints neither the logo nor any progress, and no errors appear
// on either stream. "yes" switches on the patterns file beside the reconstruction.
TEST_F(ModesTest, SolveWritesPatternsOnRequestAndStaysQuietAtLowLevels) {
    CliResult result = run("-d 2 --output-patterns yes small.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fileExists("small.phase.reconstructed"));
    EXPECT_TRUE(fileExists("small.phase.patterns"));
    EXPECT_NE(readFile("small.phase.patterns"), "");
}

TEST_F(ModesTest, SolveAtLevelFiveReportsItsTimers) {
    CliResult result = run("--nologo -d 5 small.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The timer lines carry progress rewritten with '\r', so only their final visible text is
    // compared.
    Lines err = visibleLines(result.err);
    // at(1) is the last line and at(6) the sixth from last. It is only valid after the size
    // assertion below.
    auto at = [&err](size_t fromEnd) { return err[err.size() - fromEnd]; };
    // 11 covers the five lines around the start marker plus the six closing lines, on the
    // assumption that the two groups don't overlap.
    ASSERT_GE(err.size(), 11u);
    // Start: empty line, timers 3 and 4, empty line, timer 2.
    auto start = std::find(err.begin(), err.end(), "TIMER 3: Find bottleneck ...");
    ASSERT_NE(start, err.end()) << result.err;
    // Guarantees start - 1 is a valid line to dereference.
    ASSERT_NE(start, err.begin());
    EXPECT_EQ(*(start - 1), "");
    EXPECT_EQ(*(start + 1), "TIMER 4: Find bottleneck ...");
    EXPECT_EQ(*(start + 2), "");
    EXPECT_EQ(*(start + 3), "TIMER 2: Resolve Genotype ...");
    // End: the three reports, each after an empty line.
    EXPECT_EQ(at(6), "");
    EXPECT_EQ(at(5).rfind("TIMER 4: Find bottleneck = ", 0), 0u) << at(5);
    EXPECT_EQ(at(4), "");
    EXPECT_EQ(at(3).rfind("TIMER 3: Find bottleneck = ", 0), 0u) << at(3);
    EXPECT_EQ(at(2), "");
    EXPECT_EQ(at(1).rfind("TIMER 2: Resolve Genotype = ", 0), 0u) << at(1);
    EXPECT_TRUE(contains(err, "TIMER 1: Search Haplotype pattern ...")) << result.err;
    // The listing comes first on standard output, the solving time last.
    Lines out = splitLines(result.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "Used options (user specified):");
    EXPECT_EQ(out.back().rfind("Solving Time = ", 0), 0u);
}

TEST_F(ModesTest, NoIterationWritesTheInputAsItWasRead) {
    // With no iteration the result is the input; converting to PHASE writes the same file.
    CliResult solved = run("--nologo -i 0 -m MC small.phase");
    ASSERT_EQ(solved.exitCode, 0) << solved.err;
    CliResult converted = run("--nologo -t PHASE small.phase copy.phase");
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    // Conversion prints only the two reading lines, and nothing about solving or timing.
    EXPECT_EQ(converted.out,
              "Reading genotype file ...\n"
              "Succesfully read Haplotype file with 4 markers and 3 genotypes.\n");
    EXPECT_EQ(readFile("small.phase.reconstructed"), readFile("copy.phase"));
    // Neither run rewrote the input file.
    EXPECT_EQ(readFile("small.phase"), SmallData);
}

TEST_F(ModesTest, ConvertWritesTheOtherFormatsFileNames) {
    // BENCH2 takes two output names; the case table below shows one name is rejected.
    CliResult result = run("--nologo -t BENCH2 small.phase out.bench out.markers");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fileExists("out.bench"));
    EXPECT_TRUE(fileExists("out.markers"));

    // Through HPM and back to PHASE: the same individuals with the same phases.
    ASSERT_EQ(run("--nologo --convert HPM small.phase small.hpm").exitCode, 0);
    ASSERT_EQ(run("--nologo -f HPM -t PHASE small.hpm back.phase").exitCode, 0);
    // Zero on all three rates means the round trip kept every genotype and every phase.
    result = run("--nologo -e small.phase back.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(splitLines(result.out).back(),
              "Switch Error = 0.000000, IHP = 0.000000, IGP = 0.000000");
}

TEST_F(ModesTest, ConvertRecodesAllelesAndRandomizesPhases) {
    // --simplify recodes each marker's alleles to "1" and "2" and leaves missing ones as "?".
    // --randomize may swap the two alleles of an individual at any marker.
    CliResult result = run("--nologo -t PHASE --simplify --randomize data.phase out.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::vector<Individual> input = parsePhase(readFile("data.phase"));
    std::vector<Individual> output = parsePhase(readFile("out.phase"));
    ASSERT_EQ(output.size(), input.size());
    for (size_t i = 0; i < input.size(); ++i) {
        for (size_t m = 0; m < 30; ++m) {
            const std::string& x = output[i].haplotypes[0][m];
            const std::string& y = output[i].haplotypes[1][m];
            EXPECT_TRUE(x == "1" || x == "2" || x == "?") << x;
            EXPECT_TRUE(y == "1" || y == "2" || y == "?") << y;
            // Missingness is checked on the first haplotype only.
            EXPECT_EQ(x == "?", input[i].haplotypes[0][m] == "?");
            // Homozygous stays homozygous, heterozygous stays heterozygous.
            EXPECT_EQ(x == y, input[i].haplotypes[0][m] == input[i].haplotypes[1][m]);
        }
    }
    // The same recoding without randomizing: only the phases differ.
    ASSERT_EQ(run("--nologo -t PHASE --simplify data.phase plain.phase").exitCode, 0);
    result = run("--nologo -e plain.phase out.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(splitLines(result.out).back(),
              "Switch Error = 0.000000, IHP = 0.000000, IGP = 0.000000");
}

TEST_F(ModesTest, RandomPhasesDifferBetweenSeconds) {
    ASSERT_EQ(run("--nologo -t PHASE --randomize data.phase first.phase").exitCode, 0);
    // The pause exceeds one second, so the two runs fall in different seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(run("--nologo -t PHASE --randomize data.phase second.phase").exitCode, 0);
    EXPECT_NE(readFile("first.phase"), readFile("second.phase"));
}

TEST_F(ModesTest, CompareReportsTheThreeRates) {
    // A file compared with itself gives zero on all rates and nothing on standard error. The read
    // line appears once per file.
    CliResult result = run("--nologo -e data.phase data.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "Reading genotype file ...\n"
              "Succesfully read Haplotype file with 30 markers and 40 genotypes.\n"
              "Succesfully read Haplotype file with 30 markers and 40 genotypes.\n"
              "\n"
              "Switch Error = 0.000000, IHP = 0.000000, IGP = 0.000000\n");
    EXPECT_EQ(result.err, "");

    // The shuffled genotypes against their true haplotypes.
    result = run("--nologo -e data.phase truth.phase");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Lines out = splitLines(result.out);
    ASSERT_EQ(out.size(), 5u);
    double rates[3] = {0, 0, 0};
    ASSERT_EQ(std::sscanf(out[4].c_str(), "Switch Error = %lf, IHP = %lf, IGP = %lf", &rates[0],
                          &rates[1], &rates[2]),
              3);
    // The example input is shuffled away from the truth, so each rate must stay clearly above
    // zero. This bounds from below the solver result checked against the same truth above.
    EXPECT_GT(rates[0], 0.2);
    EXPECT_GT(rates[1], 0.5);
    EXPECT_GT(rates[2], 0.1);

    // The two files differ in marker and individual counts, so the comparison is refused with exit
    // code 1.
    result = run("--nologo -e data.phase small.phase");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "ERROR: Attempt to compare inconsistent haplotype data!\n");
}

// Format names are case-sensitive, as "phase" shows. The filename count is checked against the
// chosen format: PHASE takes one, BENCH3 three and BENCH2 two for output. When both input and
// output counts are wrong, both errors are printed in that order. Level 0 hides the error text,
// but the exit code stays 1. A missing file adds the system's error text on a second line.
TEST_F(ModesTest, FormatChoiceErrors) {
    struct Case {
        std::string args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"-f phase small.phase", "ERROR: Unknown input format phase!\n"},
        {"-f HPM3 -t BENCH small.phase", "ERROR: Unknown input format HPM3!\n"},
        {"-t BENCH small.phase x", "ERROR: Unknown convert format BENCH!\n"},
        {"small.phase data.phase", "ERROR: Input format PHASE require 1 filenames!\n"},
        {"-f BENCH3 small.phase", "ERROR: Input format BENCH3 require 3 filenames!\n"},
        {"-e small.phase a b", "ERROR: Input format PHASE require 1 filenames!\n"},
        {"-e small.phase", "ERROR: Input format PHASE require 1 filenames!\n"},
        {"-t BENCH2 small.phase out.bench",
         "ERROR: Input format PHASE require 1 filenames!\n"
         "ERROR: Convert format BENCH2 require 2 filenames!\n"},
        {"-d 0 -f phase small.phase", ""},
        {"missing.phase",
         "ERROR: Can not open file missing.phase!\nERROR: No such file or directory!\n"},
    };
    for (const Case& c : cases) {
        CliResult result = run("--nologo " + c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.err, c.err) << c.args;
    }
    // No output file is left behind.
    EXPECT_EQ(listFiles(), (Lines{"data.phase", "small.phase", "truth.phase"}));
}

} // namespace
