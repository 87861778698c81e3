#include "data/allele.h"

#include <climits>
#include <cstdio>

namespace {

const char* skipSeparators(const char* p) {
    while (*p != '\0' && isSeparator(*p)) ++p;
    return p;
}

const char* skipToken(const char* p) {
    while (*p != '\0' && !isSeparator(*p)) ++p;
    return p;
}

// The decimal number at the token's start; saturates instead of overflowing.
int leadingNumber(const char* p) {
    if (*p == '+') ++p;
    long long value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) return INT_MAX;
        ++p;
    }
    return static_cast<int>(value);
}

} // namespace

const char* parseAllele(AlleleType type, const char* text, int& allele) {
    const char* p = skipSeparators(text);
    allele = MissingAllele;
    if (type == SingleCharAllele) {
        if (*p == '\0') return p;
        if (*p != '-' && *p != '?') allele = static_cast<unsigned char>(*p);
        return p + 1;
    }
    if (*p == '\0') return p;
    if (*p != '-' && *p != '?') {
        int value = leadingNumber(p);
        if (value > 0) allele = value;
    }
    return skipToken(p);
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
