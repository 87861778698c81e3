#ifndef VARNEL_BENCH_MOSAIC_DATA_H
#define VARNEL_BENCH_MOSAIC_DATA_H

// Generated data sets that look like real phasing data: every haplotype is a mosaic of a few
// dozen founder haplotypes (it copies one founder for a stretch of markers, then switches to
// another), with occasional mutations, so runs of alleles recur across individuals as they do
// in populations. Two alleles per marker (1 and 2) and a few missing alleles.
//
// The same parameters and seed always give the same data, on every machine: the generator uses
// its own std::mt19937 and never the C random generator.
//
// Typical use:
//     MosaicParameters p;
//     p.genotypes = 1000;
//     p.markers = 2000;
//     GenotypeData truth;
//     GenotypeData input = makeMosaicGenotypes(p, &truth); // phase scrambled, alleles missing
//     HaplotypeData samples = makeMosaicSamples(truth, 10); // like an iteration's samples

#include "data/genotype_data.h"
#include "data/haplotype_data.h"

struct MosaicParameters {
    int genotypes = 100;
    int markers = 100;
    int founders = 30;               // founder haplotypes every mosaic copies from
    double switchRate = 0.02;        // per marker: chance that a mosaic moves to another founder
    double mutationRate = 0.001;     // per allele: chance that a copied allele flips
    double missingRate = 0.01;       // per allele of the input genotypes: chance it is missing
    double minMinorFrequency = 0.05; // each marker's minor allele frequency among the founders
    double maxMinorFrequency = 0.5;  // is drawn uniformly between these two
    unsigned seed = 1;
};

// Genotypes of the given count and marker count, ids "G0", "G1", ..., with allele tables
// computed. Each genotype's two alleles are put in random order at every marker, and alleles
// are missing at the missing rate. When truth is given, it receives the same genotypes with
// their true haplotypes in order and no missing allele.
GenotypeData makeMosaicGenotypes(const MosaicParameters& parameters, GenotypeData* truth = nullptr);

// A sampled set as an iteration of the engine leaves it: for every genotype of the set, copies
// pairs of its two haplotypes, each haplotype with weight 1 / copies; total weight updated.
HaplotypeData makeMosaicSamples(const GenotypeData& genotypes, int copies);

#endif
