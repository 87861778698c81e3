#include "formats/hpm_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "formats/text_file.h"
#include "formats/text_scan.h"
#include "support/log.h"
#include "support/strings.h"

namespace {

bool isReservedColumn(const std::string& token) {
    return token == "Id" || token == "Status" || token == "CONFIG_ID" || token == "CONFIDENCE";
}

} // namespace

void HpmFormat::read(GenotypeData& out) {
    data = GenotypeData();
    LineReader file;
    file.openOrStop(fileName);
    // Such a file would fail the header's check below; this says what it is.
    file.refuseForeignContent("Not a valid HPM file!");
    std::string line;
    file.readLine(line); // a file without any line reads as an empty header
    parseHeader(line);

    std::vector<Haplotype> rows;
    while (file.readLine(line)) {
        rowLine = static_cast<int>(rows.size()) + 2;
        rows.emplace_back();
        parseRow(rows.back(), line);
    }
    rowLine = 0;
    file.close();
    if (rows.size() % 2 != 0)
        fatalError("Incorrect haplotype data in line %d!", static_cast<int>(rows.size()) + 2);

    int numGenotypes = static_cast<int>(rows.size() / 2);
    data.setGenotypeCount(numGenotypes);
    for (int i = 0; i < numGenotypes; ++i) {
        Genotype& genotype = data.genotypes[i];
        genotype.setId(rows[2 * i].name);
        genotype.setHaplotypes(rows[2 * i], rows[2 * i + 1]);
    }
    rows.clear();

    data.updateAlleleFrequencies();
    recodeToSymbols();
    data.updateAlleleFrequencies();
    out = data;
}

void HpmFormat::parseHeader(const std::string& line) {
    std::vector<std::string> tokens = splitTokens(line.c_str());
    if (!tokens.empty() && tokens[0] != "Id") fatalError("Not a valid HPM file!");
    numLeadingColumns = 1;
    size_t next = 1;
    while (next < tokens.size() && isReservedColumn(tokens[next])) {
        ++numLeadingColumns;
        ++next;
    }
    std::vector<std::string> names;
    while (next < tokens.size() && !isReservedColumn(tokens[next])) names.push_back(tokens[next++]);
    hasConfidenceColumn = next < tokens.size() && tokens[next] == "CONFIDENCE";

    data.setMarkerCount(static_cast<int>(names.size()));
    for (size_t k = 0; k < names.size(); ++k) data.markerNames[k] = names[k];
}

const char* HpmFormat::skipLeadingColumns(const char* line, std::string& name) const {
    const char* p = line;
    name.clear();
    for (int column = 0; column < numLeadingColumns; ++column) {
        p = skipSeparators(p);
        if (*p == '\0') return p; // too few columns: no alleles
        const char* end = skipToSeparator(p);
        if (column == 0) name.assign(p, end);
        p = end;
    }
    return *p == '\0' ? p : p + 1; // the alleles start right after the separator
}

// The weight is the number at the start of its token, the rest of the token passed over. A row
// without one, or with one of zero or less, would leave its haplotype without any share of the
// frequencies, and the engine could then find no pattern for it.
void HpmFormat::parseWeight(Haplotype& haplotype, const char* p) const {
    if (!hasConfidenceColumn) {
        haplotype.weight = 1.0;
        return;
    }
    const char* start = skipSeparators(p);
    if (*start == '\0')
        fatalError("Missing CONFIDENCE weight in line %d of %s!", rowLine, fileName.c_str());
    char* end = nullptr;
    const double weight = std::strtod(start, &end);
    if (end == start || !std::isfinite(weight) || !(weight > 0.0)) {
        const std::string token(start, skipToSeparator(start));
        fatalError("CONFIDENCE weight \"%s\" is not a number above zero in line %d of %s!",
                   token.c_str(), rowLine, fileName.c_str());
    }
    haplotype.weight = weight;
}

void HpmFormat::parseRow(Haplotype& haplotype, const std::string& line) {
    const std::string types(data.numMarkers, IntegerAllele);
    const char* p = skipLeadingColumns(line.c_str(), haplotype.name);
    p = haplotype.parseAlleles(types, p, data.numMarkers);
    parseWeight(haplotype, p);
}

// Markers with at most two distinct known alleles carry symbols from here on, where each of
// them has a symbol of its own; the others keep their numbers.
void HpmFormat::recodeToSymbols() {
    std::vector<int> recoded;
    for (int k = 0; k < data.numMarkers; ++k) {
        const AlleleTable& table = data.alleleTables[k];
        if (table.size() > 2) continue;
        bool ownSymbols = true;
        for (const AlleleFrequency& entry : table)
            ownSymbols = ownSymbols && hasOwnSymbol(entry.allele);
        if (!ownSymbols) continue;
        data.alleleTypes[k] = SingleCharAllele;
        recoded.push_back(k);
    }
    for (Genotype& genotype : data.genotypes)
        for (Haplotype& haplotype : genotype.haplotypes)
            for (int k : recoded) alleleToSymbol(haplotype.alleles[k]);
}

void HpmFormat::alleleToSymbol(int& allele) {
    if (allele >= 1 && allele <= 9)
        allele += '0';
    else if (allele >= 10 && allele <= 35)
        allele += 'A' - 10;
}

bool HpmFormat::hasOwnSymbol(int allele) const { return allele >= 1 && allele <= 35; }

// An 'S' allele is written as the number of its symbol, any other as its number; numbers of 0
// or less read as missing. The reader's recoding to symbols keeps a marker's alleles apart.
int HpmFormat::readBackAllele(const GenotypeData& genotypes, int allele, const AllelePlace& place) {
    if (isMissing(allele)) return MissingAllele;
    size_t marker = static_cast<size_t>(place.marker);
    if (marker < genotypes.alleleTypes.size() && genotypes.alleleTypes[marker] == SingleCharAllele)
        symbolToAllele(allele);
    return allele > 0 ? allele : MissingAllele;
}

void HpmFormat::symbolToAllele(int& allele) {
    if (allele >= '1' && allele <= '9')
        allele -= '0';
    else if (allele >= 'A' && allele <= 'Z')
        allele -= 'A' - 10;
    else if (allele >= 'a' && allele <= 'z')
        allele -= 'a' - 10;
}

// At a symbol marker a known allele is written as the number of its symbol, so that the
// integer reader takes it back (and recodes it to the same symbol); a missing one as '?'.
std::string& HpmFormat::formatRow(const Haplotype& haplotype, std::string& buffer) {
    buffer = haplotype.name;
    buffer += '\t';
    std::string allele;
    for (size_t k = 0; k < haplotype.alleles.size(); ++k) {
        int value = haplotype.alleles[k];
        AlleleType type = k < data.alleleTypes.size() ? data.alleleTypes[k] : IntegerAllele;
        if (type == SingleCharAllele && !isMissing(value)) {
            symbolToAllele(value);
            type = IntegerAllele;
        }
        buffer += formatAllele(type, allele, value);
    }
    return buffer;
}

// A row's name is its first token: an empty name, or one with a separator inside, would
// read back with the alleles shifted into it.
void HpmFormat::checkNamesReadBack(const GenotypeData& genotypes) const {
    for (const Genotype& genotype : genotypes.genotypes)
        for (const Haplotype& haplotype : genotype.haplotypes) {
            const std::string& name = haplotype.name;
            const bool token = !name.empty() && std::none_of(name.begin(), name.end(), [](char c) {
                return c == '\0' || isSeparator(c);
            });
            if (!token)
                fatalError("Can not write name \"%s\" of genotype %s in %s format!", name.c_str(),
                           genotype.id.c_str(), formatName());
        }
}

void HpmFormat::checkWritable(const GenotypeData& genotypes, Phases phases) {
    PhaseFormat::checkWritable(genotypes, phases);
    checkNamesReadBack(genotypes);
}

void HpmFormat::write(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs) {
    writeTable(genotypes, outputs.at(0), false);
}

void HpmFormat::writeWithConfidence(const GenotypeData& genotypes, const std::string& suffix) {
    writeTable(genotypes, planOutput(fileName + suffix), true);
}

void HpmFormat::writeTable(const GenotypeData& genotypes, const OutputPlan& output,
                           bool withWeights) {
    data = genotypes;
    checkWritable(data);
    TextWriter out;
    out.open(output);
    std::string buffer;
    out.write("Id\t");
    out.write(joinMarkerNames(buffer));
    out.write(withWeights ? "\tCONFIDENCE\n" : "\n");
    char weight[64];
    for (int i = 0; i < data.numGenotypes; ++i) {
        for (const Haplotype& haplotype : data.genotypes[i].haplotypes) {
            out.write(formatRow(haplotype, buffer));
            if (withWeights) {
                std::snprintf(weight, sizeof weight, "\t%e", haplotype.weight);
                out.write(weight);
            }
            out.write('\n');
        }
    }
    out.close();
}
