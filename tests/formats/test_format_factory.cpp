/*
 * Tests the factory that turns a case-sensitive format name into a file count and into a new
 * PhaseFormat or subclass, and then checks behaviour the created formats share. createFormat takes
 * a list of file names and a start index. The single-file formats take the name at that index, and
 * the bench formats take two or three names starting there. The write test checks that a format's
 * data after writing is the set just written, even after an earlier read. The read test checks
 * that an unreadable file ends the process with code 1.
 */
#include <gtest/gtest.h>

#include <memory>

#include "format_test_support.h"
#include "formats/bench_format.h"
#include "formats/format_factory.h"
#include "formats/hpm2_format.h"
#include "formats/hpm_format.h"

// Only the exact upper-case spellings count. Lower or mixed case, an empty name, a trailing blank,
// and near names such as BENCH or HPM3 all give 0.
TEST(FormatFactory, FileCountsMatchNamesExactly) {
    struct Case {
        const char* name;
        int count;
    } cases[] = {{"PHASE", 1},  {"HPM", 1},   {"HPM2", 1},  {"BENCH2", 2},
                 {"BENCH3", 3}, {"phase", 0}, {"Phase", 0}, {"BENCH", 0},
                 {"HPM3", 0},   {"", 0},      {"PHASE ", 0}};
    for (const Case& c : cases) EXPECT_EQ(formatFileCount(c.name), c.count) << c.name;
}

TEST(FormatFactory, CreatesTheClassOfEachName) {
    std::vector<std::string> names = {"a", "b", "c"};
    // The third argument picks the entry of names: 0 gives "a" for PHASE, 1 gives "b" for HPM and
    // 2 gives "c" for HPM2, as the fileName checks below show.
    std::unique_ptr<PhaseFormat> phase(createFormat("PHASE", names, 0));
    std::unique_ptr<PhaseFormat> hpm(createFormat("HPM", names, 1));
    std::unique_ptr<PhaseFormat> hpm2(createFormat("HPM2", names, 2));
    ASSERT_TRUE(phase && hpm && hpm2);
    // typeid on the dereferenced pointer compares dynamic types, so an HpmFormat returned for
    // "PHASE" fails here even though it is a PhaseFormat.
    EXPECT_EQ(typeid(*phase), typeid(PhaseFormat));
    EXPECT_EQ(typeid(*hpm), typeid(HpmFormat));
    EXPECT_EQ(typeid(*hpm2), typeid(Hpm2Format));
    EXPECT_EQ(phase->fileName, "a");
    EXPECT_EQ(hpm->fileName, "b");
    EXPECT_EQ(hpm2->fileName, "c");
    // Every newly created format expects id lines and holds an empty data set.
    for (PhaseFormat* format : {phase.get(), hpm.get(), hpm2.get()}) {
        EXPECT_TRUE(format->hasIdLines);
        EXPECT_EQ(format->data.numGenotypes, 0);
        EXPECT_EQ(format->data.numMarkers, 0);
    }
    // An unknown name gives a null pointer, not a default format.
    for (const char* unknown : {"phase", "Phase", "BENCH", "HPM3"})
        EXPECT_EQ(createFormat(unknown, names, 0), nullptr) << unknown;
}

TEST(FormatFactory, BenchFormatsTakeTheirFileNamesInOrder) {
    std::vector<std::string> names = {"x", "a", "b", "c"};
    // Start index 1 passes over "x". Both bench formats take "a" as their file and "b" as the
    // marker file, and only BENCH3 takes "c" as the extra haplotype file, leaving BENCH2's empty.
    std::unique_ptr<PhaseFormat> bench2(createFormat("BENCH2", names, 1));
    std::unique_ptr<PhaseFormat> bench3(createFormat("BENCH3", names, 1));
    auto* two = dynamic_cast<BenchFormat*>(bench2.get());
    auto* three = dynamic_cast<BenchFormat*>(bench3.get());
    ASSERT_TRUE(two && three);
    EXPECT_EQ(two->fileName, "a");
    EXPECT_EQ(two->markerFileName, "b");
    EXPECT_EQ(two->extraHaplotypeFileName, "");
    EXPECT_EQ(three->fileName, "a");
    EXPECT_EQ(three->markerFileName, "b");
    EXPECT_EQ(three->extraHaplotypeFileName, "c");
    EXPECT_EQ(three->numPrimaryIndividuals, 0);
    EXPECT_EQ(three->numExtraIndividuals, 0);
}

TEST(FormatFactory, JoinMarkerNamesEndsEveryNameWithABlank) {
    PhaseFormat format("unused");
    std::string buffer = "old";
    // With no markers the result is empty, so the earlier contents "old" of the buffer do not show
    // in it.
    EXPECT_EQ(format.joinMarkerNames(buffer), "");
    format.data = makeData("MM", {});
    // Two markers join as M1 and M2, each followed by one blank, the last one too.
    EXPECT_EQ(format.joinMarkerNames(buffer), "M1 M2 ");
}

using FormatWrite = FormatTest;

// Only PHASE reads the fixture first, so its data is already filled when write is called; for all
// four formats the data afterwards must equal the written set.
TEST_F(FormatWrite, WriteKeepsTheWrittenDataSetWhateverWasReadBefore) {
    GenotypeData written = makeData("MS", {{"g", {1, 'A'}, {2, 'C'}}});
    for (const char* name : {"PHASE", "HPM", "HPM2", "BENCH2"}) {
        std::unique_ptr<PhaseFormat> format(
            createFormat(name, {fixture("sample.phase"), path("markers")}, 0));
        if (std::string(name) == "PHASE") {
            GenotypeData read;
            format->read(read);
        }
        // Output goes to a new path so the fixture is not overwritten.
        format->fileName = path("out");
        format->write(written, "");
        EXPECT_TRUE(sameData(written, format->data)) << name;
    }
}

using FormatRead = FormatTest;

// Both names are the directory, so BENCH2 meets it as its marker file too; each format must exit
// with code 1 and name the file.
TEST_F(FormatRead, AFileThatCannotBeReadIsAnErrorNotAnEmptyDataSet) {
    // A directory opens for reading on Linux, but every read from it fails.
    for (const char* name : {"PHASE", "HPM", "HPM2", "BENCH2"})
        EXPECT_EXIT(readAs(name, {directory, directory}), testing::ExitedWithCode(1),
                    errorLine("Can not read file " + directory + "!"))
            << name;
}
