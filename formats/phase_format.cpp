#include "formats/phase_format.h"

#include <utility>
#include <vector>

#include "formats/text_file.h"
#include "formats/text_scan.h"
#include "support/log.h"
#include "support/strings.h"

void PhaseFormat::read(GenotypeData& out)
{
    // Start from an empty set, so nothing of an earlier write leaks into what is read.
    data = GenotypeData();
    LineReader file;
    if (!file.open(fileName)) fatalError("Can not open file %s!", fileName.c_str());
    int numIndividuals = 0, numMarkers = 0;
    readCounts(file, numIndividuals, numMarkers);
    readMarkerLines(file, numMarkers);
    readIndividuals(file, numIndividuals);
    file.close();
    data.updateAlleleFrequencies();
    out = data;
}

void PhaseFormat::readCounts(LineReader& file, int& numIndividuals, int& numMarkers)
{
    bool valid = file.readInt(numIndividuals);
    file.skipWhiteSpace();
    valid = valid && file.readInt(numMarkers);
    file.skipWhiteSpace();
    if (!valid || numIndividuals <= 0 || numMarkers <= 0) fatalError("Invalid file type!");
}

// The optional position line and the allele-type line. The marker members are sized only once
// the allele-type line has shown that the file really holds that many markers.
void PhaseFormat::readMarkerLines(LineReader& file, int numMarkers)
{
    std::string line;
    readLineOrStop(file, line);
    const char* p = skipSeparators(line.c_str());
    bool hasPositions = *p == 'P';
    std::vector<int> positions; // those the line gives; later markers get 0
    if (hasPositions) {
        p = skipSeparators(skipToSeparator(p));
        while (*p != '\0' && static_cast<int>(positions.size()) < numMarkers) {
            positions.push_back(leadingInt(p));
            p = skipSeparators(skipToSeparator(p));
        }
        readLineOrStop(file, line);
        p = skipSeparators(line.c_str());
    }
    std::string types;
    for (int k = 0; k < numMarkers; ++k) {
        if (*p == '\0') fatalError("Incomplete allele type information!");
        types += *p;
        p = skipSeparators(p + 1);
    }

    data.setMarkerCount(numMarkers);
    data.alleleTypes = types;
    for (int k = 0; k < numMarkers; ++k) {
        data.markerNames[k] = "M" + intToString(k + 1);
        if (hasPositions)
            data.markerPositions[k] = k < static_cast<int>(positions.size()) ? positions[k] : 0;
    }
}

// Genotypes are collected as their lines arrive, so a count beyond the file's content stops at
// the end of the file instead of sizing the set first.
void PhaseFormat::readIndividuals(LineReader& file, int numIndividuals)
{
    std::vector<Genotype> individuals;
    std::string line;
    Haplotype first, second;
    for (int i = 0; i < numIndividuals; ++i) {
        Genotype genotype;
        if (hasIdLines) {
            readLineOrStop(file, line);
            const char* id = skipSeparators(line.c_str());
            if (*id != '\0') genotype.setId(std::string(id, skipToSeparator(id)));
        } else {
            genotype.setId(intToString(i + 1));
        }
        readLineOrStop(file, line);
        first.parseAlleles(data.alleleTypes, line.c_str(), data.numMarkers);
        readLineOrStop(file, line);
        second.parseAlleles(data.alleleTypes, line.c_str(), data.numMarkers);
        genotype.setHaplotypes(first, second);
        individuals.push_back(std::move(genotype));
    }
    data.setGenotypeCount(numIndividuals);
    for (int i = 0; i < numIndividuals; ++i) data.genotypes[i] = std::move(individuals[i]);
}

void PhaseFormat::readLineOrStop(LineReader& file, std::string& line)
{
    if (!file.readLine(line)) fatalError("Unexpected end of file %s!", fileName.c_str());
}

void PhaseFormat::write(const GenotypeData& genotypes, const std::string& suffix)
{
    data = genotypes;
    TextWriter out;
    if (!out.open(fileName + suffix)) fatalError("Can not open file %s!", fileName.c_str());

    std::string line = intToString(data.numGenotypes) + "\n" + intToString(data.numMarkers) + "\nP";
    for (int k = 0; k < data.numMarkers; ++k) line += " " + intToString(data.markerPositions[k]);
    line += "\n";
    out.write(line);
    out.write(data.alleleTypes);
    out.write('\n');

    std::string buffer;
    for (int i = 0; i < data.numGenotypes; ++i) {
        const Genotype& genotype = data.genotypes[i];
        if (!genotype.id.empty() && genotype.id[0] >= '0' && genotype.id[0] <= '9') out.write('#');
        out.write(genotype.id);
        out.write('\n');
        for (const Haplotype& haplotype : genotype.haplotypes) {
            out.write(haplotype.formatAlleles(data.alleleTypes, buffer));
            out.write('\n');
        }
    }
    out.close();
}

std::string& PhaseFormat::joinMarkerNames(std::string& buffer) const
{
    buffer.clear();
    for (int k = 0; k < data.numMarkers; ++k) {
        buffer += data.markerNames[k];
        buffer += ' ';
    }
    return buffer;
}
