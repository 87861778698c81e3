/*
 * Keeps numHaplotypes equal to the vector size as haplotypes are resized or appended; totalWeight
 * reflects only the last updateTotalWeight call.
 */
#include "data/haplotype_data.h"

void HaplotypeData::setHaplotypeCount(int n) {
    if (n == numHaplotypes) return;
    if (n < 0) n = 0;
    numHaplotypes = n;
    haplotypes.resize(n);
    for (Haplotype& h : haplotypes) h.resize(numMarkers);
}

void HaplotypeData::addHaplotype(const Haplotype& h) {
    haplotypes.push_back(h);
    ++numHaplotypes;
}

void HaplotypeData::updateTotalWeight() {
    totalWeight = 0.0;
    for (int i = 0; i < numHaplotypes; ++i) totalWeight += haplotypes[i].weight;
}
