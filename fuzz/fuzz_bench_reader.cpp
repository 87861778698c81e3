#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/reader_fuzzing.h"

// The input holds the haplotype file, the marker-information file and, for BENCH3, the further
// haplotype file, separated by "\n##\n"; three parts or more make a BENCH3 input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = splitInput(data, size);
    parts.resize(parts.size() >= 3 ? 3 : 2);
    fuzzFormat(parts.size() == 3 ? "BENCH3" : "BENCH2", parts);
    return 0;
}
