// Writes a generated mosaic data set (bench/mosaic_data.h) as a PHASE file with letter alleles,
// for runs of the varnel binary on data of real size. Each marker gets its own two letters.
//
//     mosaic_phase FILE GENOTYPES MARKERS [FOUNDERS [SWITCH_RATE [NOISE [MISSING [SEED]]]]]
//
// NOISE is the chance that an allele copied from a founder flips; MISSING the chance that an
// allele of the file is missing ("?"). Defaults: 8 founders, 0.002, 0.01, 0, seed 1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/mosaic_data.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s FILE GENOTYPES MARKERS [FOUNDERS [SWITCH_RATE [NOISE "
                     "[MISSING [SEED]]]]]\n",
                     argv[0]);
        return 2;
    }
    MosaicParameters p;
    p.genotypes = std::atoi(argv[2]);
    p.markers = std::atoi(argv[3]);
    p.founders = argc > 4 ? std::atoi(argv[4]) : 8;
    p.switchRate = argc > 5 ? std::atof(argv[5]) : 0.002;
    p.mutationRate = argc > 6 ? std::atof(argv[6]) : 0.01;
    p.missingRate = argc > 7 ? std::atof(argv[7]) : 0.0;
    p.seed = argc > 8 ? static_cast<unsigned>(std::atoi(argv[8])) : 1;
    if (p.genotypes < 1 || p.markers < 1 || p.founders < 1) {
        std::fprintf(stderr, "GENOTYPES, MARKERS and FOUNDERS must be above 0\n");
        return 2;
    }
    const GenotypeData data = makeMosaicGenotypes(p);

    static const char* const pairs[] = {"AC", "AG", "AT", "CG", "CT", "GT"};
    std::string letters(2 * static_cast<std::size_t>(p.markers), 'A');
    for (int m = 0; m < p.markers; ++m) {
        const char* pair = pairs[(m * 7 + 3) % 6];
        letters[2 * m] = pair[0];
        letters[2 * m + 1] = pair[1];
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "%d\n%d\nP", p.genotypes, p.markers);
    for (int m = 0; m < p.markers; ++m) std::fprintf(out, " %d", 1000 + 100 * m);
    std::fprintf(out, "\n%s\n", std::string(p.markers, 'S').c_str());
    std::string line(p.markers, '?');
    for (const Genotype& g : data.genotypes) {
        std::fprintf(out, "%s\n", g.id.c_str());
        for (const Haplotype& h : g.haplotypes) {
            for (int m = 0; m < p.markers; ++m)
                line[m] = h.alleles[m] < 0 ? '?' : letters[2 * m + (h.alleles[m] - 1)];
            std::fprintf(out, "%s\n", line.c_str());
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
