#include "formats/hpm2_format.h"

void Hpm2Format::parseRow(Haplotype& haplotype, const std::string& line) {
    const std::string types(data.numMarkers, SingleCharAllele);
    const char* p = skipLeadingColumns(line.c_str(), haplotype.name);
    p = haplotype.parseAlleles(types, p, data.numMarkers);
    for (int& allele : haplotype.alleles) {
        if (allele == '0')
            allele = MissingAllele;
        else
            symbolToAllele(allele);
    }
    parseWeight(haplotype, p);
}

// Every allele becomes one character: symbols at integer markers, '0' for a missing allele.
std::string& Hpm2Format::formatRow(const Haplotype& haplotype, std::string& buffer) {
    std::string types = data.alleleTypes;
    Haplotype symbols = haplotype;
    types.resize(symbols.alleles.size(), IntegerAllele);
    for (size_t k = 0; k < symbols.alleles.size(); ++k) {
        int& allele = symbols.alleles[k];
        if (types[k] != SingleCharAllele) {
            types[k] = SingleCharAllele;
            if (!isMissing(allele)) alleleToSymbol(allele);
        }
        if (isMissing(allele)) allele = '0';
    }
    std::string alleles;
    buffer = symbols.name + '\t' + symbols.formatAlleles(types, alleles);
    return buffer;
}

// Every allele stands as one character ('0' when missing): its own at an 'S' marker, else its
// symbol; the reader takes '0' as missing and turns symbols into numbers. A number without a
// symbol must come back as itself ('d' would stand for 100 but reads as 13).
int Hpm2Format::readBackAllele(const GenotypeData& genotypes, int allele,
                               const AllelePlace& place) {
    if (isMissing(allele)) return MissingAllele;
    size_t marker = static_cast<size_t>(place.marker);
    bool symbolMarker =
        marker < genotypes.alleleTypes.size() && genotypes.alleleTypes[marker] == SingleCharAllele;
    int written = allele;
    if (!symbolMarker) alleleToSymbol(written);
    int back = readBackCharacter(written);
    if (isMissing(back)) return back;
    if (back == '0') return MissingAllele;
    symbolToAllele(back);
    return symbolMarker || back == allele ? back : UnreadableAllele;
}
