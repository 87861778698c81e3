#include "formats/text_scan.h"

#include <cctype>
#include <climits>

#include "data/allele.h"

const char* skipSeparators(const char* p)
{
    while (*p != '\0' && isSeparator(*p)) ++p;
    return p;
}

const char* skipToSeparator(const char* p)
{
    while (*p != '\0' && !isSeparator(*p)) ++p;
    return p;
}

std::vector<std::string> splitTokens(const char* text)
{
    std::vector<std::string> tokens;
    const char* p = skipSeparators(text);
    while (*p != '\0') {
        const char* end = skipToSeparator(p);
        tokens.emplace_back(p, end);
        p = skipSeparators(end);
    }
    return tokens;
}

int leadingInt(const char* p)
{
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long magnitude = 0;
    const long long limit = static_cast<long long>(INT_MAX) + 1;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) magnitude = limit;
    }
    long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
