/*
 * Small text helpers: substring replacement, decimal formatting of an int, and IntParser.
 * IntParser reads a signed decimal one character at a time, so parseInt can stop at the first
 * character that does not continue the number and hand back where it stopped.
 */
#include "support/strings.h"

#include <algorithm>

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty()) return;
    std::string::size_type pos = text.find(search);
    while (pos != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Resuming behind the inserted text keeps a replacement that contains the search, such as
        // "a" by "aa", from being matched again, so the loop ends.
        pos = text.find(search, pos + replacement.size());
    }
}

std::string intToString(int value) {
    // Zero needs its own case because the digit loop below emits nothing for it.
    if (value == 0) return "0";
    // Work in the unsigned domain so the smallest int has an absolute value.
    unsigned int magnitude =
        value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    }
    if (value < 0) digits.insert(digits.begin(), '-');
    return digits;
}

bool IntParser::take(char c) {
    if (c >= '0' && c <= '9') {
        digits = true;
        // Capping at Saturation keeps a long run of digits from overflowing long long; value()
        // then clamps to the int range and inRange() turns false.
        magnitude = std::min(magnitude * 10 + (c - '0'), Saturation);
        return true;
    }
    if (digits || signSeen || (c != '+' && c != '-')) return false;
    signSeen = true;
    negative = c == '-';
    return true;
}

int IntParser::value() const {
    return static_cast<int>(std::clamp<long long>(signedMagnitude(), INT_MIN, INT_MAX));
}

const char* parseInt(const char* text, IntParser& number) {
    while (*text != '\0' && number.take(*text)) ++text;
    return text;
}
