#include "formats/bench_format.h"

#include <cstdio>

#include "formats/text_file.h"
#include "formats/text_scan.h"
#include "support/log.h"
#include "support/strings.h"

namespace {

bool endsLine(char c) { return c == '\0' || c == '\r' || c == '\n'; }

char alleleCharacter(int allele) {
    return isMissing(allele) ? '0' : static_cast<char>(allele & 0xFF);
}

// No line of the format tells its type, so a VCF would be read as rows of alleles: the first
// bytes are looked at instead.
void openBenchFile(LineReader& file, const std::string& name) {
    file.openOrStop(name);
    file.refuseForeignContent("Invalid file type!");
}

} // namespace

void BenchFormat::read(GenotypeData& out) {
    data = GenotypeData();
    // The first line gives the marker count and is also the first row. The file is read in one
    // pass, so that a pipe gives all of its rows as a file does.
    LineReader file;
    openBenchFile(file, fileName);
    std::string line;
    const bool hasFirstLine = file.readLine(line); // no line at all: no markers
    const char* field = skipSeparators(line.c_str());
    int numMarkers = static_cast<int>(skipToSeparator(field) - field);

    data.setMarkerCount(numMarkers);
    for (int k = 0; k < numMarkers; ++k) {
        data.alleleTypes[k] = SingleCharAllele;
        data.markerNames[k] = "M" + intToString(k + 1);
    }

    std::vector<Haplotype> rows;
    readHaplotypeRows(rows, file, fileName, hasFirstLine ? &line : nullptr);
    file.close();
    numPrimaryIndividuals = static_cast<int>(rows.size() / 2);
    numExtraIndividuals = 0;
    if (!extraHaplotypeFileName.empty()) {
        readHaplotypeFile(rows, extraHaplotypeFileName);
        numExtraIndividuals = static_cast<int>(rows.size() / 2) - numPrimaryIndividuals;
    }

    data.setGenotypeCount(numPrimaryIndividuals + numExtraIndividuals);
    data.numPrimaryGenotypes = numPrimaryIndividuals;
    for (int g = 0; g < data.numGenotypes; ++g) {
        data.genotypes[g].setId(rows[2 * g].name);
        data.genotypes[g].setHaplotypes(rows[2 * g], rows[2 * g + 1]);
    }
    rows.clear();
    data.updateAlleleFrequencies();
    readMarkerFile(markerFileName);
    out = data;
}

void BenchFormat::readHaplotypeFile(std::vector<Haplotype>& rows, const std::string& name) {
    LineReader file;
    openBenchFile(file, name);
    readHaplotypeRows(rows, file, name, nullptr);
}

void BenchFormat::readHaplotypeRows(std::vector<Haplotype>& rows, LineReader& file,
                                    const std::string& name, const std::string* firstLine) {
    std::string line;
    if (firstLine) line = *firstLine;
    int pairPosition = 1;
    for (bool more = firstLine != nullptr || file.readLine(line); more;
         more = file.readLine(line)) {
        Haplotype row;
        const char* p = parseAlleles(row, line.c_str(), pairPosition);
        if (!p)
            fatalError("Incorrect haplotype data in line %d of %s!",
                       static_cast<int>(rows.size()) + 2, name.c_str());
        // Two ignored fields (the writer's row number and '0'), then the name.
        for (int field = 0; field < 2; ++field) p = skipToSeparator(skipSeparators(p));
        p = skipSeparators(p);
        const char* end = p;
        while (!endsLine(*end)) ++end;
        row.name.assign(p, end);
        replaceAll(row.name, " ", "_");
        rows.push_back(std::move(row));
        pairPosition = 3 - pairPosition;
    }
    if (rows.size() % 2 != 0)
        fatalError("Incorrect haplotype data in line %d!", static_cast<int>(rows.size()) + 2);
}

const char* BenchFormat::parseAlleles(Haplotype& haplotype, const char* text,
                                      int pairPosition) const {
    haplotype.resize(data.numMarkers);
    const char* p = skipSeparators(text);
    for (int& allele : haplotype.alleles) {
        char c = *p;
        if (endsLine(c)) return nullptr;
        if (c == '0')
            allele = MissingAllele;
        else if (c == '9')
            allele = pairPosition == 1 ? '1' : '2';
        else
            allele = static_cast<unsigned char>(c);
        ++p;
    }
    return p;
}

void BenchFormat::readMarkerFile(const std::string& name) {
    LineReader file;
    openBenchFile(file, name);
    std::string line;
    while (file.readLine(line)) {
        std::vector<std::string> fields = splitTokens(line.c_str());
        if (fields.empty()) continue;
        int index = leadingInt(fields[0].c_str());
        if (index < 0 || index >= data.numMarkers) continue;
        // A line without a name or a position changes only what it holds.
        if (fields.size() > 1) data.markerNames[index] = fields[1];
        if (fields.size() > 2) data.markerPositions[index] = leadingInt(fields[2].c_str());
    }
}

void BenchFormat::write(const GenotypeData& genotypes, const std::vector<OutputPlan>& outputs) {
    writeHaplotypeFile(genotypes, outputs, false);
}

void BenchFormat::writeWithConfidence(const GenotypeData& genotypes, const std::string& suffix) {
    writeHaplotypeFile(genotypes, planOutputs(outputFileNames(suffix)), true);
}

void BenchFormat::writeHaplotypeFile(const GenotypeData& genotypes,
                                     const std::vector<OutputPlan>& outputs, bool withWeights) {
    data = genotypes;
    checkWritable(data);
    // Both files are complete before either replaces what was there.
    WriteBatch bothFiles;
    TextWriter out;
    out.open(outputs.at(0));
    std::string alleles;
    char number[64];
    for (int i = 0; i < data.numGenotypes; ++i) {
        for (int j = 0; j < 2; ++j) {
            const Haplotype& haplotype = data.genotypes[i].haplotypes[j];
            out.write(formatAlleles(haplotype, alleles));
            if (withWeights) {
                std::snprintf(number, sizeof number, "   %f\n", haplotype.weight);
                out.write(number);
            } else {
                std::snprintf(number, sizeof number, "   %d 0 ", 2 * i + j);
                out.write(number);
                out.write(haplotype.name);
                out.write('\n');
            }
        }
    }
    out.close();
    writeMarkerFile(outputs.at(1));
    bothFiles.commit();
}

// A code that is not a byte, a line end or zero byte anywhere, and a blank or tab in the first
// row (its first field gives the marker count) or at the first marker (skipped as leading white
// space), would not read back; '0' reads as missing and '9' as '1' or '2' by the row's place in
// its pair.
int BenchFormat::readBackAllele(const GenotypeData&, int allele, const AllelePlace& place) {
    if (isMissing(allele)) return MissingAllele;
    if (allele > 0xFF) return UnreadableAllele; // its low byte would stand for it
    char c = alleleCharacter(allele);
    bool blank = c == ' ' || c == '\t';
    bool firstRow = place.genotype == 0 && place.haplotype == 0;
    if (endsLine(c) || c == '9' || (blank && (place.marker == 0 || firstRow)))
        return UnreadableAllele;
    if (c == '0') return MissingAllele;
    return static_cast<unsigned char>(c);
}

// An empty haplotype file reads as the empty data set, which is thus written as it is.
const char* BenchFormat::missingContent(const GenotypeData& genotypes) const {
    if (genotypes.numGenotypes == 0 && genotypes.numMarkers > 0) return "genotypes";
    if (genotypes.numMarkers == 0 && genotypes.numGenotypes > 0) return "markers";
    return nullptr;
}

std::vector<std::string> BenchFormat::inputFileNames() const {
    std::vector<std::string> names = {fileName, markerFileName};
    if (!extraHaplotypeFileName.empty()) names.push_back(extraHaplotypeFileName);
    return names;
}

std::vector<std::string> BenchFormat::outputFileNames(const std::string& suffix) const {
    return {fileName + suffix, markerFileName + suffix};
}

void BenchFormat::writeMarkerFile(const OutputPlan& output) {
    TextWriter out;
    out.open(output);
    std::string line;
    for (int k = 0; k < data.numMarkers; ++k) {
        line = " " + intToString(k) + "   " + data.markerNames[k] + "   " +
               intToString(data.markerPositions[k]) + "\n";
        out.write(line);
    }
    out.close();
}

std::string& BenchFormat::formatAlleles(const Haplotype& haplotype, std::string& buffer) const {
    buffer.clear();
    for (int allele : haplotype.alleles) buffer += alleleCharacter(allele);
    return buffer;
}
