/*
 * Holds the per-marker metadata and allele tables of a genotype set and keeps every haplotype
 * sized to the marker count. updateAlleleFrequencies builds each marker's sorted table from the
 * known alleles, then fills in weighted frequencies; alleleIndex and simplifyAlleles search those
 * tables, so they give right results only once the tables match the current alleles.
 */
#include "data/genotype_data.h"

#include <algorithm>

void GenotypeData::setGenotypeCount(int n) {
    if (n == numGenotypes) return;
    if (n < 0) n = 0;
    // After a resize every genotype counts as primary.
    numGenotypes = numPrimaryGenotypes = n;
    genotypes.resize(n);
    for (Genotype& g : genotypes) {
        g.haplotypes[0].resize(numMarkers);
        g.haplotypes[1].resize(numMarkers);
    }
}

void GenotypeData::setMarkerCount(int n) {
    if (n == numMarkers) return;
    // Any count below 1 becomes 0, and every marker, old ones included, is reset to integer type
    // and positions 0, 1000, 2000, ... whenever the count changes.
    if (n < 1) n = 0;
    numMarkers = n;
    for (Genotype& g : genotypes) {
        g.haplotypes[0].resize(n);
        g.haplotypes[1].resize(n);
    }
    alleleTypes.resize(n);
    markerPositions.resize(n);
    markerNames.resize(n);
    alleleTables.resize(n);
    for (int i = 0; i < n; ++i) {
        alleleTypes[i] = IntegerAllele;
        markerPositions[i] = i * DefaultMarkerSpacing;
    }
}

namespace {

bool alleleBelow(const AlleleFrequency& entry, int allele) { return entry.allele < allele; }

// Inserts a known allele into a sorted table unless it is there already.
void insertAllele(AlleleTable& table, int allele) {
    auto it = std::lower_bound(table.begin(), table.end(), allele, alleleBelow);
    // The table stays sorted and free of duplicates, so the binary search in alleleIndex finds
    // each allele at one place.
    if (it == table.end() || it->allele != allele) table.insert(it, AlleleFrequency{allele, 0.0});
}

} // namespace

void GenotypeData::updateAlleleFrequencies() {
    for (AlleleTable& table : alleleTables) table.clear();
    for (const Genotype& g : genotypes)
        for (const Haplotype& h : g.haplotypes)
            for (int k = 0; k < numMarkers; ++k)
                if (h.alleles[k] >= 0) insertAllele(alleleTables[k], h.alleles[k]);

    // The weights are summed in genotype, haplotype, marker order.
    std::vector<double> totals(numMarkers, 0.0);
    for (const Genotype& g : genotypes)
        for (const Haplotype& h : g.haplotypes)
            for (int k = 0; k < numMarkers; ++k) {
                int allele = h.alleles[k];
                if (allele < 0) continue;
                // alleleIndex cannot return -1 here, since the first pass inserted every known
                // allele.
                alleleTables[k][alleleIndex(k, allele)].frequency += h.weight;
                totals[k] += h.weight;
            }

    for (int k = 0; k < numMarkers; ++k) {
        // Weights of 0.0 leave the frequencies at 0.0 rather than not-a-number.
        if (totals[k] == 0.0) continue;
        for (AlleleFrequency& entry : alleleTables[k]) entry.frequency /= totals[k];
    }
}

int GenotypeData::alleleIndex(int marker, int allele) const {
    if (allele < 0) return -1;
    const AlleleTable& table = alleleTables[marker];
    auto it = std::lower_bound(table.begin(), table.end(), allele, alleleBelow);
    if (it == table.end() || it->allele != allele) return -1;
    return static_cast<int>(it - table.begin());
}

int GenotypeData::maxAlleleCount() const {
    size_t most = 0;
    for (const AlleleTable& table : alleleTables) most = std::max(most, table.size());
    return static_cast<int>(most);
}

void GenotypeData::simplifyAlleles() {
    for (Genotype& g : genotypes)
        for (Haplotype& h : g.haplotypes)
            for (int k = 0; k < numMarkers; ++k) {
                int& allele = h.alleles[k];
                if (allele < 0) continue;
                int offset = alleleTypes[k] == SingleCharAllele ? '1' : 1;
                // Each allele becomes its table rank plus an offset: with table {3,7}, integer
                // allele 7 becomes 2 and a single-character allele 7 becomes '2'. The tables are
                // not rebuilt, so they still hold the old values.
                allele = alleleIndex(k, allele) + offset;
            }
}

void GenotypeData::randomizePhases() {
    for (int i = 0; i < numPrimaryGenotypes; ++i) genotypes[i].randomizePhase();
}
