/*
 * Generates reproducible test genotypes. Founder haplotypes are drawn with two alleles per marker.
 * Each generated haplotype copies one founder, switching founders and flipping alleles at random,
 * and pairs of these are merged into genotypes with hidden phase and missing alleles. One mt19937
 * seeded from p.seed drives every draw in a fixed order, so equal parameters give equal data.
 * makeMosaicSamples turns the true phases into evenly weighted sampled haplotypes.
 */
#include "bench/mosaic_data.h"

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<AlleleVector> makeFounders(const MosaicParameters& p, std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<AlleleVector> founders(p.founders, AlleleVector(p.markers));
    for (int m = 0; m < p.markers; ++m) {
        // The minor allele frequency of the marker is drawn uniformly between the two parameter
        // bounds.
        double minor =
            p.minMinorFrequency + (p.maxMinorFrequency - p.minMinorFrequency) * unit(random);
        int minorAllele = unit(random) < 0.5 ? 1 : 2;
        for (AlleleVector& founder : founders)
            founder[m] = unit(random) < minor ? minorAllele : 3 - minorAllele;
    }
    return founders;
}

AlleleVector makeMosaic(const std::vector<AlleleVector>& founders, const MosaicParameters& p,
                        std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(founders.size()) - 1);
    AlleleVector h(p.markers);
    int source = pick(random);
    for (int m = 0; m < p.markers; ++m) {
        // A switch may pick the same founder again. A switch rate of 0.01 over 1000 markers gives
        // about 10 draws.
        if (unit(random) < p.switchRate) source = pick(random);
        int allele = founders[source][m];
        // A mutation flips the allele only in this copy, never in the founder.
        if (unit(random) < p.mutationRate) allele = 3 - allele;
        h[m] = allele;
    }
    return h;
}

void setGenotype(GenotypeData& data, int i, const AlleleVector& first, const AlleleVector& second) {
    Haplotype a, b;
    a.alleles = first;
    b.alleles = second;
    // Ids follow the index: G0, G1, and so on.
    data.genotypes[i].setId("G" + std::to_string(i));
    data.genotypes[i].setHaplotypes(a, b);
}

} // namespace

GenotypeData makeMosaicGenotypes(const MosaicParameters& p, GenotypeData* truth) {
    std::mt19937 random(p.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<AlleleVector> founders = makeFounders(p, random);

    GenotypeData input;
    input.setMarkerCount(p.markers);
    input.setGenotypeCount(p.genotypes);
    if (truth) {
        *truth = GenotypeData();
        truth->setMarkerCount(p.markers);
        truth->setGenotypeCount(p.genotypes);
    }
    for (int i = 0; i < p.genotypes; ++i) {
        AlleleVector first = makeMosaic(founders, p, random);
        AlleleVector second = makeMosaic(founders, p, random);
        // Stored before the swaps below, so the truth keeps the generated phase.
        if (truth) setGenotype(*truth, i, first, second);
        for (int m = 0; m < p.markers; ++m) {
            // A fair swap at each marker hides which haplotype each allele came from. The two
            // alleles then go missing independently.
            if (unit(random) < 0.5) std::swap(first[m], second[m]);
            if (unit(random) < p.missingRate) first[m] = MissingAllele;
            if (unit(random) < p.missingRate) second[m] = MissingAllele;
        }
        setGenotype(input, i, first, second);
    }
    // Computed once, after every genotype is set.
    input.updateAlleleFrequencies();
    if (truth) truth->updateAlleleFrequencies();
    return input;
}

HaplotypeData makeMosaicSamples(const GenotypeData& genotypes, int copies) {
    HaplotypeData samples;
    samples.numMarkers = genotypes.numMarkers;
    // A count below 1 is treated as 1.
    if (copies < 1) copies = 1;
    for (const Genotype& g : genotypes.genotypes)
        for (int c = 0; c < copies; ++c)
            for (const Haplotype& h : g.haplotypes) {
                Haplotype sampled = h;
                // With 10 copies, each haplotype weighs 0.1, so the copies of one genotype add up
                // to a weight of 2.
                sampled.weight = 1.0 / copies;
                samples.addHaplotype(sampled);
            }
    samples.updateTotalWeight();
    return samples;
}
