#ifndef VARNEL_FORMATS_TEXT_SCAN_H
#define VARNEL_FORMATS_TEXT_SCAN_H

#include <string>
#include <vector>

#include "data/allele.h"

// Scanning helpers over zero-terminated line text, on the tokenizer of data/allele.h.

// Every maximal run of non-separators, in order.
std::vector<std::string> splitTokens(const char* text);

// The optional sign and leading decimal digits at p as an int, 0 without digits; a number
// beyond the int range gives the nearest int. Leading white space is skipped as atoi does.
int leadingInt(const char* p);

#endif
