#include <cstdio>
#include <string>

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

} // namespace

void PhaseFormat::writePatterns(const InferenceEngine& engine, const std::string& suffix) {
    writePatterns(engine, planOutput(fileName + suffix));
}

void PhaseFormat::writePatterns(const InferenceEngine& engine, const OutputPlan& output) {
    data = engine.workingData();
    const MarkerSelection& markers = engine.markerSelection();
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
