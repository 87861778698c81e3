#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <vector>

#include "engine/haplo_pattern.h"
#include "engine/inference_engine.h"
#include "engine/marker_selection.h"
#include "formats/phase_format.h"
#include "formats/text_file.h"
#include "support/log.h"

namespace {

// The pattern's alleles over every input marker, each followed by a blank: -1 outside the
// pattern and at the markers set aside within its run.
std::string& patternColumns(const HaploPattern& pattern, const MarkerSelection& markers,
                            std::string& buffer) {
    buffer.clear();
    char digits[16];
    int column = 0;
    for (int i = 0; i < pattern.length(); ++i) {
        for (const int at = markers.kept[pattern.start + i]; column < at; ++column) buffer += "-1 ";
        std::snprintf(digits, sizeof digits, "%d ", pattern.alleles[i]);
        buffer += digits;
        ++column;
    }
    for (; column < markers.inputMarkers; ++column) buffer += "-1 ";
    return buffer;
}

// Characters of value in "%d".
int decimalWidth(int value) {
    if (value >= 0 && value < 10) return 1;
    long long magnitude = value;
    int width = 1;
    if (magnitude < 0) {
        magnitude = -magnitude;
        ++width;
    }
    for (; magnitude >= 10; magnitude /= 10) ++width;
    return width;
}

// Characters of value in "%f": "d.dddddd" below 9, whatever the rounding.
int fixedWidth(double value) {
    if (!std::signbit(value) && value < 9.0) return 8;
    return std::snprintf(nullptr, 0, "%f", value);
}

// The bytes free for the user where the plan writes, those of a file truncated in place
// included; false where no figure applies: a device, a pipe, a descriptor (written wherever it
// stands), a file system without figures (an unbounded tmpfs). A replaced file stays until the
// new one is complete.
bool freeBytes(const OutputPlan& plan, std::uint64_t& free) {
    if (!plan.writable || plan.method == WriteMethod::Descriptor)
        return false; // the open says what is wrong with an output that cannot be written
    // Where the bytes go: the file itself where it is truncated (a mount point may lie on
    // another file system than its directory), else its directory.
    std::uint64_t truncated = 0;
    std::string where = plan.target;
    struct stat file {};
    if (plan.method == WriteMethod::InPlace && ::stat(plan.target.c_str(), &file) == 0) {
        if (!S_ISREG(file.st_mode)) return false;
        truncated = static_cast<std::uint64_t>(file.st_blocks) * 512;
    } else {
        where = directoryOf(plan.target);
    }
    struct statvfs info {};
    if (::statvfs(where.c_str(), &info) != 0 || info.f_blocks == 0) return false;
    free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize + truncated;
    return true;
}

// In decimal units, one decimal: "851.1 MB", "20.7 GB".
std::string sizeText(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1000000000)
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// A table that cannot fit is not started: it would fill the file system for every other
// program until the failed write removed it. The complete files of the result stay as after a
// failed write.
void checkRoom(const OutputPlan& plan, const InferenceEngine& engine) {
    std::uint64_t free = 0;
    if (!freeBytes(plan, free)) return; // no size to work out
    const std::uint64_t bytes = PhaseFormat::patternTableBytes(engine);
    if (bytes <= free) return;
    std::string table = sizeText(bytes), room = sizeText(free);
    if (table == room) {
        table = std::to_string(bytes) + " bytes";
        room = std::to_string(free) + " bytes";
    }
    WriteBatch::fail("Can not write file " + plan.name + ": the table takes " + table +
                     " and its file system has " + room + " free!");
}

} // namespace

std::uint64_t PhaseFormat::patternTableBytes(const InferenceEngine& engine) {
    const MarkerSelection& markers = engine.markerSelection();
    const int genotypes = engine.workingData().numGenotypes;
    std::uint64_t bytes = 18; // "Frequency\tLength\t" and the line end
    for (const std::string& name : markers.inputNames) bytes += name.size() + 1;
    // Each line: the two numbers with their tabs, "-1 " at every marker outside the pattern, the
    // alleles with their blanks, the line end.
    const std::uint64_t lineBase = 3 * static_cast<std::uint64_t>(markers.inputMarkers) + 3;
    // Every allele of a pattern is one of its marker's table, which is sorted: summed over the
    // pattern's markers, the widths of the tables' first and last alleles give the width of its
    // alleles without reading them wherever the two sums agree (one width at each marker).
    const std::vector<AlleleTable>& tables = engine.workingData().alleleTables;
    std::vector<std::uint64_t> least(tables.size() + 1), most(tables.size() + 1);
    for (size_t m = 0; m < tables.size(); ++m) {
        const bool known = !tables[m].empty() && tables[m].front().allele >= 0;
        least[m + 1] = least[m] + (known ? decimalWidth(tables[m].front().allele) : 0);
        most[m + 1] = most[m] + (known ? decimalWidth(tables[m].back().allele) : 1);
    }
    for (const HaploPattern* pattern : engine.patterns()) {
        const int length = pattern->length();
        bytes += lineBase + fixedWidth(pattern->frequency / genotypes) + decimalWidth(length) -
                 2 * static_cast<std::uint64_t>(length);
        const size_t start = static_cast<size_t>(pattern->start), end = start + length;
        if (end < least.size() && least[end] - least[start] == most[end] - most[start])
            bytes += least[end] - least[start];
        else
            for (const int allele : pattern->alleles) bytes += decimalWidth(allele);
    }
    return bytes;
}

void PhaseFormat::writePatterns(const InferenceEngine& engine, const std::string& suffix) {
    writePatterns(engine, planOutput(fileName + suffix));
}

void PhaseFormat::writePatterns(const InferenceEngine& engine, const OutputPlan& output) {
    data = engine.workingData();
    const MarkerSelection& markers = engine.markerSelection();
    checkRoom(output, engine);
    TextWriter out;
    out.open(output);

    // The header and the columns are the input's markers, those set aside included.
    std::string text;
    out.write("Frequency\tLength\t");
    for (const std::string& name : markers.inputNames) {
        out.write(name);
        out.write(' ');
    }
    out.write('\n');

    // The miner's frequency is already a share of haplotypes; the column divides it once more.
    std::string numbers;
    for (const HaploPattern* pattern : engine.patterns()) {
        const double frequency = pattern->frequency / data.numGenotypes;
        // "%f" of a large value takes hundreds of characters: size the text first.
        const int length = std::snprintf(nullptr, 0, "%f\t%d\t", frequency, pattern->length());
        numbers.resize(static_cast<size_t>(length) + 1);
        std::snprintf(&numbers[0], numbers.size(), "%f\t%d\t", frequency, pattern->length());
        out.write(numbers.data(), static_cast<size_t>(length));
        out.write(patternColumns(*pattern, markers, text));
        out.write('\n');
    }
    out.close();
}
