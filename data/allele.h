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

// The two rules for a missing allele. Matching a run of alleles against a pattern or a
// genotype, and comparing phases: a missing allele matches every allele.
inline bool missingMatchesAny(int a, int b) { return a == b || a < 0 || b < 0; }
// Single-allele tests: a missing allele equals only a missing allele.
inline bool missingEqualsOnlyMissing(int a, int b) { return a == b || (a < 0 && b < 0); }

// True for blank, tab, carriage return and line feed: the token separators of every reader.
inline bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The tokenizer of every reader over zero-terminated text: past the separators at p, and past
// the token at p (to the next separator or the end of the text).
inline const char* skipSeparators(const char* p) {
    while (*p != '\0' && isSeparator(*p)) ++p;
    return p;
}
inline const char* skipToSeparator(const char* p) {
    while (*p != '\0' && !isSeparator(*p)) ++p;
    return p;
}

// Reads one allele of the given type at text; returns the position after it.
const char* parseAllele(AlleleType type, const char* text, int& allele);

// Makes out the text of one allele followed by a blank, and returns it.
std::string& formatAllele(AlleleType type, std::string& out, int allele);

#endif
