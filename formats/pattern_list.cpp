#include <cstdio>
#include <string>

#include "engine/haplo_pattern.h"
#include "engine/inference_engine.h"
#include "formats/phase_format.h"
#include "formats/text_file.h"
#include "support/log.h"

void PhaseFormat::writePatterns(const InferenceEngine& engine, const std::string& suffix) {
    data = engine.workingData();
    TextWriter out;
    out.open(fileName + suffix);

    std::string text;
    out.write("Frequency\tLength\t");
    out.write(joinMarkerNames(text));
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
        out.write(pattern->toText(text, true));
        out.write('\n');
    }
    out.close();
}
