#ifndef VARNEL_DATA_ALLELE_H
#define VARNEL_DATA_ALLELE_H

#include <string>
#include <vector>

// An allele is a signed int; every negative value is missing, readers store MissingAllele.
constexpr int MissingAllele = -1;

// One allele per marker, indexed from 0.
using AlleleVector = std::vector<int>;

// Allele type of a marker: 'S' single characters (value = character code); anything else integers.
using AlleleType = char;
constexpr AlleleType SingleCharAllele = 'S';
constexpr AlleleType IntegerAllele = 'M';

inline bool isMissing(int allele) { return allele < 0; }

// True for blank, tab, carriage return and line feed: the token separators of every reader.
inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads one allele of the given type at text; returns the position after it.
const char* parseAllele(AlleleType type, const char* text, int& allele);

// Makes out the text of one allele followed by a blank, and returns it.
std::string& formatAllele(AlleleType type, std::string& out, int allele);

#endif
