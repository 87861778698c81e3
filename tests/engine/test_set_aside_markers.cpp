// Markers without any known allele: set aside before mining, missing again in the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/inference_engine.h"
#include "support/log.h"
#include "test_pattern_data.h"

namespace {

// One run's result, captured standard output and error, the mined patterns described as strings
// and the marker count the engine worked on.
struct Solved {
    GenotypeData result;
    std::string out, err;
    std::vector<std::string> patterns;
    int workingMarkers = 0;
};

struct Settings {
    const char* model;
    bool exact;
    int iterations;
};

// One solve at the default log level of a run.
Solved solve(const GenotypeData& input, const Settings& settings) {
    // Sets the model, estimate mode and iteration count from the settings; pattern length and
    // sample size are fixed so two runs differ only in their data.
    InferenceEngine engine;
    engine.setModel(settings.model);
    engine.exactEstimate = settings.exact;
    engine.maxIteration = settings.iterations;
    engine.maxPatternLen = 30;
    engine.sampleSize = 10;
    Solved run;
    // The level is restored after the run, so later tests see it unchanged.
    const int level = debugLevel;
    setDebugLevel(4);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    engine.resolve(input, run.result);
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    setDebugLevel(level);
    // Read after resolve, so the patterns and working data are those of this run.
    run.patterns = describe(engine.patterns());
    run.workingMarkers = engine.workingData().numMarkers;
    return run;
}

// Marker m named "M<m+1>" at position 100 (m + 1) + 7.
void nameMarkers(GenotypeData& data, const std::vector<int>& inputMarkers) {
    for (int k = 0; k < data.numMarkers; ++k) {
        data.markerNames[k] = "M" + std::to_string(inputMarkers[k] + 1);
        data.markerPositions[k] = 100 * (inputMarkers[k] + 1) + 7;
    }
}

// The random rows on the given input markers only.
GenotypeData onMarkers(const std::vector<HaplotypePair>& rows, const std::vector<int>& markers) {
    // Keeps only the listed columns in the listed order, for both haplotypes of each row.
    std::vector<HaplotypePair> picked(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (int m : markers) {
            picked[i].first.push_back(rows[i].first[m]);
            picked[i].second.push_back(rows[i].second[m]);
        }
    GenotypeData data = makeGenotypeData(picked);
    nameMarkers(data, markers);
    return data;
}

std::vector<HaplotypePair> randomRows(unsigned seed, int genotypes, int markers) {
    const GenotypeData data = randomGenotypeData(seed, genotypes, markers, 2, 0.05);
    std::vector<HaplotypePair> rows;
    for (const Genotype& g : data.genotypes)
        rows.emplace_back(g.haplotypes[0].alleles, g.haplotypes[1].alleles);
    return rows;
}

std::string withoutLine(std::string text, const std::string& line) {
    // Removes only the first occurrence; text without the line is returned unchanged.
    const std::size_t at = text.find(line);
    if (at != std::string::npos) text.erase(at, line.size());
    return text;
}

TEST(SetAsideMarkersTest, OtherMarkersSolveAsTheDataSetWithoutThem) {
    // Each case lists the markers blanked in every row, the settings and the warning expected on
    // standard error.
    const int numMarkers = 12;
    struct Case {
        std::vector<int> missing;
        Settings settings;
        const char* warning;
    } cases[] = {
        {{5},
         {"MV", false, 1},
         "1 marker without a known allele set aside, missing in the result: M6"},
        {{0, 6, 11},
         {"MV", false, 3},
         "3 markers without a known allele set aside, missing in the result: M1, M7, M12"},
        {{0, 6, 11},
         {"MC", true, 3},
         "3 markers without a known allele set aside, missing in the result: M1, M7, M12"},
        {{5, 6},
         {"MA", true, 2},
         "2 markers without a known allele set aside, missing in the result: M6, M7"},
    };
    const std::vector<HaplotypePair> rows = randomRows(21, 30, numMarkers);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        SCOPED_TRACE(c.settings.model);
        std::vector<HaplotypePair> holed = rows;
        for (HaplotypePair& row : holed)
            for (int m : c.missing) row.first[m] = row.second[m] = MissingAllele;
        std::vector<int> every(numMarkers), kept;
        for (int m = 0; m < numMarkers; ++m) {
            every[m] = m;
            if (std::find(c.missing.begin(), c.missing.end(), m) == c.missing.end())
                kept.push_back(m);
        }
        // input keeps all markers, holes included, while the comparison run gets the kept markers
        // only, named by their original indices.
        const GenotypeData input = onMarkers(holed, every);
        const Solved with = solve(input, c.settings);
        const Solved without = solve(onMarkers(rows, kept), c.settings);

        EXPECT_EQ(without.err.find("WARNING"), std::string::npos);
        // Apart from the warning line, the run with set-aside markers must log exactly what the
        // smaller data set logs.
        EXPECT_EQ(withoutLine(with.err, "WARNING: " + std::string(c.warning) + "\n"), without.err);
        EXPECT_EQ(with.out, without.out);
        EXPECT_EQ(with.patterns, without.patterns);
        EXPECT_EQ(with.workingMarkers, static_cast<int>(kept.size()));

        const GenotypeData& r = with.result;
        // The result keeps the input's full marker layout, names, positions and allele types.
        ASSERT_EQ(r.numMarkers, numMarkers);
        EXPECT_EQ(r.markerNames, input.markerNames);
        EXPECT_EQ(r.markerPositions, input.markerPositions);
        EXPECT_EQ(r.alleleTypes, input.alleleTypes);
        ASSERT_EQ(r.numGenotypes, without.result.numGenotypes);
        for (int i = 0; i < r.numGenotypes; ++i) {
            const Genotype& g = r.genotypes[i];
            const Genotype& w = without.result.genotypes[i];
            for (int h = 0; h < 2; ++h) {
                for (int m : c.missing) EXPECT_EQ(g.haplotypes[h].alleles[m], MissingAllele);
                for (std::size_t k = 0; k < kept.size(); ++k)
                    EXPECT_EQ(g.haplotypes[h].alleles[kept[k]], w.haplotypes[h].alleles[k]);
                EXPECT_EQ(g.haplotypes[h].name, w.haplotypes[h].name);
            }
            EXPECT_EQ(g.id, w.id);
            EXPECT_EQ(g.likelihood, w.likelihood);
            EXPECT_EQ(g.pairProbability, w.pairProbability);
            // Each set-aside marker adds one missing marker to every genotype.
            EXPECT_EQ(g.numMissingMarkers,
                      w.numMissingMarkers + static_cast<int>(c.missing.size()));
        }
    }
}

TEST(SetAsideMarkersTest, EveryMarkerSetAsideGivesTheInput) {
    // One haplotype is all MissingAllele and the other all -2; both count as missing, as the 14
    // missing alleles (7 markers × 2) below show.
    std::vector<HaplotypePair> rows(3, {AlleleVector(7, MissingAllele), AlleleVector(7, -2)});
    GenotypeData input = onMarkers(rows, {0, 1, 2, 3, 4, 5, 6});
    // A marker with no name is listed as "marker 2" in the warning, and the list stops after five
    // with "...".
    input.markerNames[1].clear();
    const Solved run = solve(input, {"MV", false, 2});
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1),
              "WARNING: 7 markers without a known allele set aside, missing in the result: M1, "
              "marker 2, M3, M4, M5, ...\n");
    // With nothing left to solve, no resolving is logged, no patterns are mined and the result
    // equals the input.
    EXPECT_EQ(run.err.find("Resolving"), std::string::npos);
    EXPECT_EQ(run.out, "\nRunning Varnel engine MV ...\n");
    EXPECT_TRUE(run.patterns.empty());
    EXPECT_EQ(run.workingMarkers, 0);
    ASSERT_EQ(run.result.numGenotypes, 3);
    EXPECT_EQ(run.result.markerNames, input.markerNames);
    for (int i = 0; i < 3; ++i) {
        const Genotype& g = run.result.genotypes[i];
        EXPECT_EQ(g.haplotypes[0].alleles, input.genotypes[i].haplotypes[0].alleles);
        EXPECT_EQ(g.haplotypes[1].alleles, input.genotypes[i].haplotypes[1].alleles);
        EXPECT_EQ(g.numMissingAlleles, 14);
        EXPECT_EQ(g.likelihood, input.genotypes[i].likelihood);
    }

    // Without genotypes no marker is set aside: the run is as it always was.
    GenotypeData empty;
    empty.setMarkerCount(3);
    EXPECT_EQ(solve(empty, {"MV", false, 1}).err.find("set aside"), std::string::npos);
}

} // namespace
