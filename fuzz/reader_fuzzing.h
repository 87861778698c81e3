#ifndef VARNEL_FUZZ_READER_FUZZING_H
#define VARNEL_FUZZ_READER_FUZZING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes the contents to files, then in a forked child has the named format read them, write
// the data set back and read what it wrote, which must give the same alleles (up to the
// readers' renaming). A reader or writer may end the program with exit code 1 after an
// "ERROR: " line: the child then exits with 1, which is accepted, except when reading back. Any
// other end of the child (a sanitizer report, a signal, another exit code, a hang cut by the
// child's alarm) aborts this process, so libFuzzer records the input as a crash. The child's
// coverage is copied back, so that libFuzzer still learns from what the reader did.
void fuzzFormat(const std::string& format, const std::vector<std::string>& contents);

// Splits the input at every "\n##\n", for formats that read several files.
std::vector<std::string> splitInput(const uint8_t* data, size_t size);

#endif
