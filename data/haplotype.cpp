/*
 * Sizes, reads, writes and matches one haplotype's alleles. parseAlleles and formatAlleles go
 * through the single-allele functions, and each marker's type character chooses between character
 * and number text.
 */
#include "data/haplotype.h"

#include "support/log.h"

int Haplotype::resize(int n) {
    // New slots are missing; shrinking keeps the leading alleles.
    alleles.resize(n < 1 ? 0 : n, MissingAllele);
    return static_cast<int>(alleles.size());
}

const char* Haplotype::parseAlleles(const std::string& types, const char* text, int count) {
    if (count > 0 && static_cast<int>(types.size()) < count)
        fatalError("Incomplete allele type information!");
    int n = count > 0 ? count : static_cast<int>(types.size());
    resize(n);
    const char* p = text;
    // Each call starts at the position the previous one returned, so the alleles are read in order
    // from one text.
    for (int i = 0; i < n; ++i) p = parseAllele(types[i], p, alleles[i]);
    return p;
}

std::string& Haplotype::formatAlleles(const std::string& types, std::string& buffer) const {
    buffer.clear();
    std::string one;
    for (size_t i = 0; i < alleles.size(); ++i) {
        // A type string shorter than the alleles leaves the rest as integers.
        AlleleType type = i < types.size() ? types[i] : IntegerAllele;
        buffer += formatAllele(type, one, alleles[i]);
    }
    return buffer;
}

std::string& Haplotype::formatAlleles(std::string& buffer) const {
    buffer.clear();
    std::string one;
    for (int allele : alleles) buffer += formatAllele(IntegerAllele, one, allele);
    return buffer;
}

bool Haplotype::matchesSegment(const AlleleVector& pattern, int haplotypeStart, int patternStart,
                               int length) const {
    // A run past either vector's end fails; long long keeps start plus length from wrapping.
    if (static_cast<long long>(alleles.size()) < static_cast<long long>(haplotypeStart) + length ||
        static_cast<long long>(pattern.size()) < static_cast<long long>(patternStart) + length)
        return false;
    if (length <= 0) return true;
    const int* a = alleles.data() + haplotypeStart;
    const int* p = pattern.data() + patternStart;
    for (int t = 0; t < length; ++t) {
        // A missing allele on either side fits, e.g. pattern (1,2) fits alleles (1,-1).
        if (!missingMatchesAny(a[t], p[t])) return false;
    }
    return true;
}
