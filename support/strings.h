#ifndef VARNEL_SUPPORT_STRINGS_H
#define VARNEL_SUPPORT_STRINGS_H

#include <climits>
#include <string>

// Line-buffer size the file formats were designed around; the readers and writers take lines of
// any length, so nothing reads it.
constexpr int LineBufferSize = 409600;

// Replaces every occurrence of search (never empty); the search resumes behind the inserted text.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);

std::string intToString(int value);

// A decimal int taken one character at a time, as scanf's "%d" reads it after the white space:
// an optional sign, then digits. Every reader's integers go through it.
class IntParser {
public:
    // Takes c and returns true when it continues the number; otherwise c is not part of it.
    bool take(char c);
    bool hasDigits() const { return digits; }
    bool inRange() const { return signedMagnitude() >= INT_MIN && signedMagnitude() <= INT_MAX; }
    // The nearest int; 0 without digits.
    int value() const;

private:
    // The magnitude stops growing here, beyond the int range for either sign.
    static constexpr long long Saturation = static_cast<long long>(INT_MAX) + 2;
    long long magnitude = 0;
    bool negative = false;
    bool signSeen = false;
    bool digits = false;

    long long signedMagnitude() const { return negative ? -magnitude : magnitude; }
};

// Feeds the characters at text to number while it takes them; returns the position after them.
const char* parseInt(const char* text, IntParser& number);

#endif
