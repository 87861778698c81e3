#include "support/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int debugLevel = 3;

void setDebugLevel(int level) { debugLevel = level; }

namespace {

void writeLine(FILE* stream, const char* prefix, const char* ending, const char* format,
               va_list args) {
    // Standard output is buffered and the error stream is not: flushing first keeps a log taken
    // from both streams (2>&1) in the order the lines were written.
    if (stream != stdout) std::fflush(stdout);
    if (prefix) std::fputs(prefix, stream);
    std::vfprintf(stream, format, args);
    std::fputs(ending, stream);
}

// Fifteen blanks cover the tail of a longer progress line written before.
const char* const ProgressEnding = "               \r";

} // namespace

#define VARNEL_LOG_BODY(threshold, stream, prefix, ending) \
    if (debugLevel < (threshold)) return;                  \
    va_list args;                                          \
    va_start(args, format);                                \
    writeLine(stream, prefix, ending, format, args);       \
    va_end(args)

void logError(const char* format, ...) { VARNEL_LOG_BODY(1, stderr, "ERROR: ", "\n"); }
void logWarning(const char* format, ...) { VARNEL_LOG_BODY(2, stderr, "WARNING: ", "\n"); }
void logMessage(const char* format, ...) { VARNEL_LOG_BODY(3, stdout, nullptr, "\n"); }
void logInfo(const char* format, ...) { VARNEL_LOG_BODY(4, stderr, nullptr, "\n"); }
void logProgress(const char* format, ...) { VARNEL_LOG_BODY(4, stderr, nullptr, ProgressEnding); }
void logDebug(const char* format, ...) { VARNEL_LOG_BODY(5, stderr, nullptr, "\n"); }

void fatalError(const char* format, ...) {
    if (debugLevel >= 1) {
        va_list args;
        va_start(args, format);
        writeLine(stderr, "ERROR: ", "\n", format, args);
        va_end(args);
    }
    // exit, not _exit: buffered output must reach its files and streams.
    std::exit(1);
}
