#ifndef VARNEL_TESTS_FORMATS_READ_BACK_CHECK_H
#define VARNEL_TESTS_FORMATS_READ_BACK_CHECK_H

#include <string>
#include <utility>
#include <vector>

#include "data/allele.h"
#include "data/genotype_data.h"
#include "support/strings.h"

// Whether a data set read back is the one written up to the readers' renamings: each marker's
// alleles map one to one onto those read back, and missing stays missing. Empty when it is,
// otherwise what differs and where. Shared by the read-back tests and the fuzz targets.
inline std::string readBackMismatch(const GenotypeData& written, const GenotypeData& read) {
    if (written.numGenotypes != read.numGenotypes || written.numMarkers != read.numMarkers)
        return "counts differ";
    for (int k = 0; k < written.numMarkers; ++k) {
        std::vector<std::pair<int, int>> renamed; // written value, value read back
        for (int i = 0; i < written.numGenotypes; ++i) {
            for (int j = 0; j < 2; ++j) {
                const int before = written.genotypes[i].haplotypes[j].alleles[k];
                const int after = read.genotypes[i].haplotypes[j].alleles[k];
                auto fault = [&](const char* what) {
                    return std::string(what) + " at marker " + intToString(k + 1) +
                           " of genotype " + intToString(i) + ": " + intToString(before) +
                           " read as " + intToString(after);
                };
                if (isMissing(before) != isMissing(after)) return fault("missing changed");
                if (isMissing(before)) continue;
                for (const std::pair<int, int>& pair : renamed)
                    if ((pair.first == before) != (pair.second == after))
                        return fault("not one to one");
                renamed.emplace_back(before, after);
            }
        }
    }
    return "";
}

#endif
