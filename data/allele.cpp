/*
 * Converts one allele between text and its int value: a character code for single-character
 * markers, a decimal number otherwise, with '-' or '?' read as missing.
 */
#include "data/allele.h"

#include <cstdio>

#include "support/strings.h"

const char* parseAllele(AlleleType type, const char* text, int& allele) {
    const char* p = skipSeparators(text);
    allele = MissingAllele;
    if (type == SingleCharAllele) {
        if (*p == '\0') return p;
        if (*p != '-' && *p != '?') allele = static_cast<unsigned char>(*p);
        // Only one character is consumed, so "AB" yields A and leaves B for the next call.
        return p + 1;
    }
    if (*p == '\0') return p;
    if (*p != '-' && *p != '?') {
        // The number at the token's start, INT_MAX beyond it; no sign but '+' gets here.
        IntParser number;
        parseInt(p, number);
        // Zero or below leaves the allele missing.
        if (number.value() > 0) allele = number.value();
    }
    return skipToSeparator(p);
}

std::string& formatAllele(AlleleType type, std::string& out, int allele) {
    out.clear();
    if (type == SingleCharAllele) {
        out += allele < 0 ? '?' : static_cast<char>(allele & 0xff);
        out += ' ';
        return out;
    }
    char digits[16];
    std::snprintf(digits, sizeof(digits), "%d ", allele);
    out += digits;
    return out;
}
