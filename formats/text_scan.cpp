/*
 * Splits zero-terminated text into tokens and reads a leading integer, using the shared separator
 * and number-parsing helpers.
 */
#include "formats/text_scan.h"

#include <cctype>

#include "support/strings.h"

std::vector<std::string> splitTokens(const char* text) {
    std::vector<std::string> tokens;
    const char* p = skipSeparators(text);
    while (*p != '\0') {
        const char* end = skipToSeparator(p);
        tokens.emplace_back(p, end);
        p = skipSeparators(end);
    }
    return tokens;
}

int leadingInt(const char* p) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    IntParser number;
    parseInt(p, number);
    return number.value();
}
