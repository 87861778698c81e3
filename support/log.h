#ifndef VARNEL_SUPPORT_LOG_H
#define VARNEL_SUPPORT_LOG_H

// Console log: six printf-style functions gated by one global level.
// Every line on the error stream first flushes standard output, so both streams keep their order.
// Formats are always the caller's constants; outside text goes in as "%s" arguments.

#define VARNEL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

extern int debugLevel; // 3 at start; see setDebugLevel

void setDebugLevel(int level);

void logError(const char* format, ...) VARNEL_PRINTF(1, 2);   // level >= 1, stderr, "ERROR: "
void logWarning(const char* format, ...) VARNEL_PRINTF(1, 2); // level >= 2, stderr, "WARNING: "
void logMessage(const char* format, ...) VARNEL_PRINTF(1, 2); // level >= 3, stdout
void logInfo(const char* format, ...) VARNEL_PRINTF(1, 2);    // level >= 4, stderr
void logProgress(const char* format, ...)
    VARNEL_PRINTF(1, 2); // level >= 4, stderr, ends in blanks + '\r'
void logDebug(const char* format, ...) VARNEL_PRINTF(1, 2); // level >= 5, stderr

// Logs "ERROR: " with the message and ends the program with exit code 1.
[[noreturn]] void fatalError(const char* format, ...) VARNEL_PRINTF(1, 2);

#endif
