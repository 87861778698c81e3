#include "support/strings.h"

void replaceAll(std::string& text, const std::string& search, const std::string& replacement) {
    if (search.empty()) return;
    std::string::size_type pos = text.find(search);
    while (pos != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        pos = text.find(search, pos + replacement.size());
    }
}

std::string intToString(int value) {
    if (value == 0) return "0";
    // Work in the unsigned domain so the smallest int has an absolute value.
    unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value)
                                       : static_cast<unsigned int>(value);
    std::string digits;
    while (magnitude > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    }
    if (value < 0) digits.insert(digits.begin(), '-');
    return digits;
}
