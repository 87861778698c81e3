// Solving data with markers that have no known allele, through the binary.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

using Lines = std::vector<std::string>;

Lines words(const std::string& line) {
    Lines out;
    std::istringstream in(line);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// Each word followed by one blank, as the writers put alleles.
std::string joined(const Lines& tokens) {
    std::string text;
    for (const std::string& token : tokens) text += token + " ";
    return text;
}

// Linear search.
bool listed(const std::vector<int>& markers, int m) {
    return std::find(markers.begin(), markers.end(), m) != markers.end();
}

// The words at the given markers replaced (replacement non-empty) or dropped.
std::string editWords(const std::string& line, const std::vector<int>& markers,
                      const std::string& replacement, int first = 0) {
    // The first `first` tokens are always kept. Marker numbers count from the token after them.
    Lines tokens = words(line), kept;
    for (int k = 0; k < static_cast<int>(tokens.size()); ++k) {
        // With line "P 100 200 300", first 1 and markers {1}, "P" and "100" are kept and "200" is
        // dropped, or replaced when a replacement is given.
        if (k < first || !listed(markers, k - first))
            kept.push_back(tokens[k]);
        else if (!replacement.empty())
            kept.push_back(replacement);
    }
    // The result ends with a blank.
    return joined(kept);
}

// A PHASE text (counts, position line, type line, then id and two haplotype lines per
// individual) with the given markers dropped or, given a replacement, their alleles replaced.
std::string editPhase(const std::string& text, const std::vector<int>& markers,
                      const std::string& replacement = "") {
    const Lines lines = splitLines(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // With a replacement the header lines stay as they are, so the marker count, positions and
        // types match the holed data.
        if (replacement.empty() && i == 1) {
            // For example, 30 markers with 3 dropped gives 27.
            line = std::to_string(std::stoi(line) - static_cast<int>(markers.size()));
        } else if (replacement.empty() && i == 2) {
            // The first word of the position line is kept and the marker words after it are
            // counted from 0.
            line = editWords(line, markers, "", 1);
            line.pop_back(); // the position line has no blank at its end
        } else if (replacement.empty() && i == 3) {
            std::string types;
            // The type line has one character per marker, so character m belongs to marker m.
            for (int m = 0; m < static_cast<int>(line.size()); ++m)
                if (!listed(markers, m)) types += line[m];
            line = types;
        } else if (i >= 4 && (i - 4) % 3 != 0) {
            line = editWords(line, markers, replacement);
        }
        out += line + "\n";
    }
    return out;
}

// The rows of a pattern table (its header left out) with the given marker columns dropped or,
// given a replacement, replaced.
std::string patternRows(const std::string& table, const std::vector<int>& markers,
                        const std::string& replacement = "") {
    const Lines lines = splitLines(table);
    std::string out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The Frequency and Length fields, up to and including the second tab, are kept verbatim.
        // In "0.5\t3\t1 2 " the alleles start at index 6.
        const std::size_t alleles = lines[i].find('\t', lines[i].find('\t') + 1) + 1;
        out += lines[i].substr(0, alleles) +
               editWords(lines[i].substr(alleles), markers, replacement) + "\n";
    }
    return out;
}

// The console from the engine's banner on, without the lines that give times.
std::string engineLines(const std::string& text) {
    std::string out;
    // Everything before the first line that starts with "Running" is skipped. Lines that mention
    // "Time" anywhere are dropped, so run times do not enter the comparison.
    for (const std::string& line : splitLines(text.substr(text.find("\nRunning"))))
        if (line.find("Time") == std::string::npos) out += line + "\n";
    return out;
}

// Builds "Frequency\tLength\tM1 M2 ... \n". A count of 0 gives "Frequency\tLength\t\n".
std::string patternHeader(int markers) {
    std::string header = "Frequency\tLength\t";
    for (int m = 1; m <= markers; ++m) header += "M" + std::to_string(m) + " ";
    return header + "\n";
}

class SetAsideTest : public CliTest {};

TEST_F(SetAsideTest, OtherMarkersSolveAsTheFileWithoutThem) {
    const std::string example = exampleFile("example.phase");
    struct Case {
        // The warning names markers from 1, so index 5 is M6.
        std::vector<int> markers; // from 0
        const char* warning;
    } cases[] = {
        {{5}, "WARNING: 1 marker without a known allele set aside, missing in the result: M6\n"},
        {{0, 14, 29},
         "WARNING: 3 markers without a known allele set aside, missing in the result: M1, M15, "
         "M30\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        // The holed file keeps every marker with "?" in every haplotype line. The other file drops
        // those markers and lowers the count.
        const std::string holed = editPhase(example, c.markers, "?");
        writeFile("holed.phase", holed);
        writeFile("without.phase", editPhase(example, c.markers));
        const std::string options = "--nologo -c /dev/null --output-patterns 1 ";
        const CliResult with = run(options + "holed.phase");
        const CliResult without = run(options + "without.phase");
        ASSERT_EQ(with.exitCode, 0) << with.err;
        ASSERT_EQ(without.exitCode, 0) << without.err;

        EXPECT_EQ(with.err.find("Unable to resolve"), std::string::npos) << with.err;
        // Only the first stderr line, the warning, differs. The rest must equal the stderr of the
        // run without those markers.
        EXPECT_EQ(with.err.substr(0, with.err.find('\n') + 1), c.warning);
        EXPECT_EQ(with.err.substr(with.err.find('\n') + 1), without.err);
        EXPECT_EQ(engineLines(with.out), engineLines(without.out));
        const std::string result = readFile("holed.phase.reconstructed");
        // Dropping the set-aside markers from the result gives the result of the run without them.
        EXPECT_EQ(editPhase(result, c.markers), readFile("without.phase.reconstructed"));
        // Replacing them with "?" changes nothing, so they are "?" in every haplotype line.
        EXPECT_EQ(editPhase(result, c.markers, "?"), result); // missing where set aside
        EXPECT_EQ(splitLines(result).at(2), splitLines(holed).at(2));

        const std::string patterns = readFile("holed.phase.patterns");
        // The table still has all 30 marker columns.
        EXPECT_EQ(patterns.substr(0, patterns.find('\n') + 1), patternHeader(30));
        EXPECT_EQ(patternRows(patterns, c.markers),
                  patternRows(readFile("without.phase.patterns"), {}));
        // Replacing those columns with "-1" changes nothing, so every row holds -1 there.
        EXPECT_EQ(patternRows(patterns, c.markers, "-1"), patternRows(patterns, {}));
    }
}

TEST_F(SetAsideTest, EveryMarkerSetAsideGivesTheInput) {
    // All 30 markers, numbered from 0.
    std::vector<int> every(30);
    for (int m = 0; m < 30; ++m) every[m] = m;
    const std::string input = editPhase(exampleFile("example.phase"), every, "?");
    writeFile("holed.phase", input);
    const CliResult r = run("--nologo -c /dev/null --output-patterns 1 holed.phase");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With 30 markers only the first five are named, followed by "...".
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "WARNING: 30 markers without a known allele set aside, missing in the result: M1, "
              "M2, M3, M4, M5, ...\n");
    EXPECT_EQ(r.err.find("Resolving"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Switch Error"), std::string::npos) << r.out;
    // With nothing left to solve, the result is the input byte for byte and the table has only its
    // header.
    EXPECT_EQ(readFile("holed.phase.reconstructed"), input);
    EXPECT_EQ(readFile("holed.phase.patterns"), patternHeader(30));
}

} // namespace
