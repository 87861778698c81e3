#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/reader_fuzzing.h"

// The input is one HPM2 file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzFormat("HPM2", {std::string(reinterpret_cast<const char*>(data), size)});
    return 0;
}
