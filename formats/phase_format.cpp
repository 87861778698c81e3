#include "formats/phase_format.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/text_file.h"
#include "formats/text_scan.h"
#include "support/log.h"
#include "support/strings.h"

void PhaseFormat::read(GenotypeData& out) {
    // Start from an empty set, so nothing of an earlier write leaks into what is read.
    data = GenotypeData();
    LineReader file;
    file.openOrStop(fileName);
    int numIndividuals = 0, numMarkers = 0;
    readCounts(file, numIndividuals, numMarkers);
    readMarkerLines(file, numMarkers);
    readIndividuals(file, numIndividuals);
    file.close();
    data.updateAlleleFrequencies();
    out = data;
}

void PhaseFormat::readCounts(LineReader& file, int& numIndividuals, int& numMarkers) {
    bool valid = file.readInt(numIndividuals);
    file.skipWhiteSpace();
    valid = valid && file.readInt(numMarkers);
    file.skipWhiteSpace();
    if (valid && numIndividuals > 0 && numMarkers > 0) return;
    file.refuseForeignContent("Invalid file type!");
    fatalError("Invalid file type!");
}

// The optional position line and the allele-type line. The marker members are sized only once
// the allele-type line has shown that the file really holds that many markers.
void PhaseFormat::readMarkerLines(LineReader& file, int numMarkers) {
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
void PhaseFormat::readIndividuals(LineReader& file, int numIndividuals) {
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

void PhaseFormat::readLineOrStop(LineReader& file, std::string& line) {
    if (!file.readLine(line)) fatalError("Unexpected end of file %s!", fileName.c_str());
}

void PhaseFormat::write(const GenotypeData& genotypes, const std::string& suffix) {
    write(genotypes, planOutputs(outputFileNames(suffix)));
}

void PhaseFormat::write(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs) {
    data = genotypes;
    checkWritable(data);
    TextWriter out;
    out.open(outputs.at(0));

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

std::string& PhaseFormat::joinMarkerNames(std::string& buffer) const {
    buffer.clear();
    for (int k = 0; k < data.numMarkers; ++k) {
        buffer += data.markerNames[k];
        buffer += ' ';
    }
    return buffer;
}

int PhaseFormat::readBackCharacter(int code) {
    if (code < 0 || code > 0xFF) return UnreadableAllele; // its low byte would stand for it
    char c = static_cast<char>(code);
    if (c == '\0' || isSeparator(c)) return UnreadableAllele;
    if (c == '-' || c == '?') return MissingAllele;
    return static_cast<unsigned char>(c);
}

// 'S' alleles stand as their character, the others as decimal numbers of which 0 or less
// read as missing.
int PhaseFormat::readBackAllele(const GenotypeData& genotypes, int allele,
                                const AllelePlace& place) {
    if (isMissing(allele)) return MissingAllele;
    size_t marker = static_cast<size_t>(place.marker);
    if (marker < genotypes.alleleTypes.size() && genotypes.alleleTypes[marker] == SingleCharAllele)
        return readBackCharacter(allele);
    return allele > 0 ? allele : MissingAllele;
}

namespace {

// The known alleles of one marker met so far, each with what it reads back as. Most markers
// hold a few alleles, searched in a short list; a marker with many gets maps both ways, so a
// set of all-different alleles is checked in linear time.
class MarkerReadBacks {
public:
    // False when the allele reads back otherwise than before, or as another allele did.
    bool add(int allele, int back) {
        if (backOf.empty()) {
            for (const std::pair<int, int>& entry : few) {
                if (entry.first == allele) return entry.second == back;
                if (entry.second == back) return false;
            }
            few.emplace_back(allele, back);
            if (few.size() > MaxFew) {
                for (const std::pair<int, int>& entry : few) {
                    backOf.emplace(entry.first, entry.second);
                    alleleOf.emplace(entry.second, entry.first);
                }
                few.clear();
            }
            return true;
        }
        auto known = backOf.find(allele);
        if (known != backOf.end()) return known->second == back;
        if (!alleleOf.emplace(back, allele).second) return false;
        backOf.emplace(allele, back);
        return true;
    }

private:
    static constexpr size_t MaxFew = 16;
    std::vector<std::pair<int, int>> few;
    std::unordered_map<int, int> backOf;   // allele -> what it reads back as
    std::unordered_map<int, int> alleleOf; // the reverse
};

} // namespace

bool PhaseFormat::findUnwritableAllele(const GenotypeData& genotypes, AllelePlace& place,
                                       bool eitherRow) {
    std::vector<MarkerReadBacks> seen(static_cast<size_t>(genotypes.numMarkers));
    for (place.genotype = 0; place.genotype < genotypes.numGenotypes; ++place.genotype) {
        for (place.haplotype = 0; place.haplotype < 2; ++place.haplotype) {
            const AlleleVector& alleles =
                genotypes.genotypes[place.genotype].haplotypes[place.haplotype].alleles;
            for (size_t k = 0; k < alleles.size(); ++k) {
                place.marker = static_cast<int>(k);
                int allele = alleles[k];
                int back = readBackAllele(genotypes, allele, place);
                if (isMissing(allele) != isMissing(back) || back == UnreadableAllele) return true;
                if (isMissing(allele)) continue;
                if (eitherRow) {
                    AllelePlace other = place;
                    other.haplotype = 1 - place.haplotype;
                    int otherBack = readBackAllele(genotypes, allele, other);
                    if (otherBack != back) return true;
                }
                // The same allele read otherwise, or two alleles read as one.
                if (k < seen.size() && !seen[k].add(allele, back)) return true;
            }
        }
    }
    return false;
}

const char* PhaseFormat::missingContent(const GenotypeData& genotypes) const {
    // The reader takes a count of 0 for a file of another type.
    if (genotypes.numGenotypes == 0) return "genotypes";
    if (genotypes.numMarkers == 0) return "markers";
    return nullptr;
}

void PhaseFormat::checkWritable(const GenotypeData& genotypes, Phases phases) {
    if (const char* missing = missingContent(genotypes))
        fatalError("Can not write a data set without %s in %s format!", missing, formatName());
    AllelePlace place;
    if (!findUnwritableAllele(genotypes, place, phases == Phases::Open)) return;
    size_t k = static_cast<size_t>(place.marker);
    const Genotype& genotype = genotypes.genotypes[place.genotype];
    fatalError("Can not write allele %d of genotype %s at marker %s in %s format!",
               genotype.haplotypes[place.haplotype].alleles[k], genotype.id.c_str(),
               k < genotypes.markerNames.size() ? genotypes.markerNames[k].c_str() : "",
               formatName());
}
