/*
 * Maps a format name to the number of file names it takes and builds that format from the same
 * count of names, starting at first; names.at throws std::out_of_range when too few follow.
 */
#include "formats/format_factory.h"

#include "formats/bench_format.h"
#include "formats/hpm2_format.h"
#include "formats/hpm_format.h"

int formatFileCount(const std::string& name) {
    if (name == "PHASE" || name == "HPM" || name == "HPM2") return 1;
    if (name == "BENCH2") return 2;
    if (name == "BENCH3") return 3;
    return 0;
}

PhaseFormat* createFormat(const std::string& name, const std::vector<std::string>& names,
                          size_t first) {
    if (name == "PHASE") return new PhaseFormat(names.at(first));
    if (name == "HPM") return new HpmFormat(names.at(first));
    if (name == "HPM2") return new Hpm2Format(names.at(first));
    // The empty third name is what makes formatName report "BENCH2" rather than "BENCH3".
    if (name == "BENCH2") return new BenchFormat(names.at(first), names.at(first + 1), "");
    if (name == "BENCH3")
        return new BenchFormat(names.at(first), names.at(first + 1), names.at(first + 2));
    return nullptr;
}
