/*
 * Tests the pattern table a format writes from an inference engine. The table has a header of
 * Frequency, Length and marker names, then one row per pattern with its frequency, its length and
 * one allele per marker, with -1 where the pattern does not reach. The fixture runs the engine
 * with no iterations so that it holds a working copy of the data. Most tests then clear the mined
 * patterns and push their own. Further tests check that the precomputed table size equals the
 * bytes written, and that an unopenable file ends the process.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/haplo_pattern.h"
#include "engine/inference_engine.h"
#include "format_test_support.h"
#include "formats/format_factory.h"

namespace {

// An engine that has run (the first search only) on the data set, so that it holds a working
// copy; its pattern list is then replaced by the given patterns.
class PatternListTest : public FormatTest {
protected:
    InferenceEngine engine;

    void runOn(const GenotypeData& input) {
        engine.maxIteration = 0;
        GenotypeData result;
        engine.resolve(input, result);
    }
    // The pattern starts at marker start and grows by one allele per step, so {1, 2, 1} from 0
    // covers markers 0 to 2. It goes on the miner's list, from which the table is written.
    HaploPattern* addPattern(int start, const AlleleVector& alleles, double frequency) {
        HaploPattern* p = new HaploPattern(&engine.workingData(), start);
        for (int a : alleles) p->extendFrom(*p, a);
        p->frequency = frequency;
        engine.miner.patterns.push_back(p);
        return p;
    }
};

GenotypeData fourGenotypes(const std::string& types) {
    return makeData(types, {{"a", {1, 2, 1}, {1, 1, 1}},
                            {"b", {2, 2, 2}, {1, 2, 1}},
                            {"c", {1, 1, 2}, {2, 2, 1}},
                            {"d", {2, 1, 1}, {1, 2, 2}}});
}

// Frequencies are divided by the 4 genotypes: 0.5 becomes 0.125 and 1.0 becomes 0.25. The length-1
// pattern at marker 1 gets -1 at markers 0 and 2.
TEST_F(PatternListTest, FrequencyDividedByGenotypesAndAllelesOverEveryMarker) {
    runOn(fourGenotypes("MMM"));
    deletePatterns(engine.miner.patterns);
    addPattern(1, {2}, 0.5);
    addPattern(0, {1, 2, 1}, 1.0);
    std::unique_ptr<PhaseFormat> format = makeFormat("PHASE", {path("in.txt")});
    format->writePatterns(engine, ".patterns");
    EXPECT_EQ(readFile("in.txt.patterns"),
              "Frequency\tLength\tM1 M2 M3 \n"
              "0.125000\t1\t-1 2 -1 \n"
              "0.250000\t3\t1 2 1 \n");
    // Writing the table also fills the format's data from the engine, so it reports the 4
    // genotypes.
    EXPECT_EQ(format->data.numGenotypes, 4);
}

TEST_F(PatternListTest, HeaderAloneWithoutPatternsAndCharacterCodes) {
    GenotypeData input = makeData("SSS", {{"a", {'A', 'C', 'A'}, {'C', 'C', 'A'}}});
    runOn(input);
    deletePatterns(engine.miner.patterns);
    std::unique_ptr<PhaseFormat> format = makeFormat("HPM", {path("in.hpm")});
    format->writePatterns(engine, ".patterns");
    // With no patterns only the header line is written.
    EXPECT_EQ(readFile("in.hpm.patterns"), "Frequency\tLength\tM1 M2 M3 \n");

    addPattern(0, {'A'}, 0.5);
    format->writePatterns(engine, ".p2");
    // Symbol alleles are written as numbers, not characters.
    EXPECT_EQ(readFile("in.hpm.p2"), "Frequency\tLength\tM1 M2 M3 \n0.500000\t1\t65 -1 -1 \n");
}

TEST_F(PatternListTest, MinedPatternsInListOrder) {
    runOn(fourGenotypes("MMM"));
    std::unique_ptr<PhaseFormat> format = makeFormat("PHASE", {path("in.txt")});
    format->writePatterns(engine, ".patterns");
    const std::string text = readFile("in.txt.patterns");
    int lines = 0;
    for (char c : text) lines += c == '\n';
    // One header line plus one line per pattern, in the engine's list order.
    EXPECT_EQ(lines, 1 + static_cast<int>(engine.patterns().size()));
    std::string first;
    engine.patterns().front()->toText(first, true);
    // The first pattern's text, taken with the second argument true, must appear whole after a tab
    // and end a line.
    EXPECT_NE(text.find("\t" + first + "\n"), std::string::npos);
}

// The size the room check takes before the first byte is the size written, whatever the widths
// of the numbers: integer alleles of one to three digits, frequencies whose "%f" is longer than
// "d.dddddd", letters as their codes, and a marker set aside, still a column.
TEST_F(PatternListTest, TableSizeIsTheSizeWritten) {
    const GenotypeData wide =
        makeData("MMM", {{"a", {7, 10, 123}, {7, 7, 123}}, {"b", {10, 10, 7}, {123, 7, 10}}});
    const GenotypeData lettersWithAHole =
        makeData("SSSS", {{"a", {'A', 'C', -1, 'T'}, {'C', 'C', -1, 'T'}},
                          {"b", {'A', 'G', -1, 'A'}, {'C', 'C', -1, 'T'}}});
    struct Case {
        const char* what;
        const GenotypeData& input;
        bool mined; // else the patterns below
    };
    const Case cases[] = {
        {"mined, one digit", fourGenotypes("MMM"), true},
        {"mined, letters and a marker set aside", lettersWithAHole, true},
        {"mined, up to three digits", wide, true},
        {"given, up to three digits and long frequencies", wide, false},
    };
    for (const Case& c : cases) {
        InferenceEngine engine;
        engine.maxIteration = 0;
        GenotypeData result;
        engine.resolve(c.input, result);
        // The given patterns have frequencies that are large, negative zero or negative, to widen
        // the "%f" text.
        if (!c.mined) {
            deletePatterns(engine.miner.patterns);
            const double frequencies[] = {0.5, 12.5, 1e20, -0.0, -3.0};
            for (double frequency : frequencies) {
                HaploPattern* p = new HaploPattern(&engine.workingData(), 0);
                for (int a : {123, 10, 7}) p->extendFrom(*p, a);
                p->frequency = frequency;
                engine.miner.patterns.push_back(p);
            }
        }
        ASSERT_FALSE(engine.patterns().empty()) << c.what;
        // Only the set with the all-missing third marker leaves a marker out of the selection.
        EXPECT_EQ(engine.markerSelection().keepsAll(), &c.input != &lettersWithAHole) << c.what;
        std::unique_ptr<PhaseFormat> format = makeFormat("PHASE", {path("in.txt")});
        format->writePatterns(engine, ".patterns");
        // patternTableBytes reads only the engine, yet must match the file's exact size.
        EXPECT_EQ(PhaseFormat::patternTableBytes(engine), readFile("in.txt.patterns").size())
            << c.what;
    }
}

TEST(PatternListDeathTest, UnwritableFileEndsTheRun) {
    // Static: the child ends by exit, which does not unwind this frame (see the leak checker).
    static InferenceEngine engine;
    static GenotypeData result;
    engine.maxIteration = 0;
    engine.resolve(fourGenotypes("MMM"), result);
    const std::string name = "/nonexistent-varnel-directory/in.txt";
    static std::unique_ptr<PhaseFormat> format(createFormat("PHASE", {name}, 0));
    // The directory does not exist, so opening fails and the run exits with code 1 and the system
    // error.
    EXPECT_EXIT(format->writePatterns(engine, ".patterns"), testing::ExitedWithCode(1),
                errorLine("Can not open file " + name + ".patterns!", "No such file or directory"));
}

} // namespace
