#ifndef VARNEL_SUPPORT_STRINGS_H
#define VARNEL_SUPPORT_STRINGS_H

#include <string>

// Size of the line buffer the data file formats were designed around.
constexpr int LineBufferSize = 409600;

// Replaces every occurrence of search (never empty); the search resumes behind the inserted text.
void replaceAll(std::string& text, const std::string& search, const std::string& replacement);

std::string intToString(int value);

#endif
