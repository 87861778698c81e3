#include "app/application.h"

#include "data/phasing_comparison.h"
#include "formats/text_file.h"
#include "support/log.h"
#include "support/timers.h"

void Application::chooseFormats() {
    int inputCount = formatFileCount(inputFormatName);
    if (inputCount == 0) fatalError("Unknown input format %s!", inputFormatName.c_str());

    int secondaryCount = 0;
    if (isPresent("convert")) {
        secondaryCount = formatFileCount(convertFormatName);
        if (secondaryCount == 0)
            fatalError("Unknown convert format %s!", convertFormatName.c_str());
    } else if (isPresent("compare")) {
        secondaryCount = inputCount;
    }

    if (fileNames.size() != size_t(inputCount + secondaryCount)) {
        logError("Input format %s require %d filenames!", inputFormatName.c_str(), inputCount);
        if (isPresent("convert"))
            logError("Convert format %s require %d filenames!", convertFormatName.c_str(),
                     secondaryCount);
        std::exit(1);
    }

    inputFormat.reset(createFormat(inputFormatName, fileNames, 0));
    if (isPresent("convert"))
        secondaryFormat.reset(createFormat(convertFormatName, fileNames, inputCount));
    else if (isPresent("compare")) // the target is always read in the input format
        secondaryFormat.reset(createFormat(inputFormatName, fileNames, inputCount));
}

void Application::run() {
    logMessage("Reading genotype file ...");
    inputFormat->read(inputData);
    logMessage("Succesfully read Haplotype file with %d markers and %d genotypes.",
               inputData.numMarkers, inputData.numGenotypes);

    if (isPresent("compare"))
        compare();
    else if (isPresent("convert"))
        convert();
    else
        solve();
}

// Before any work: no output may replace an input or another output, and each must be
// writable, so a wrong name fails at once instead of after the run.
void Application::checkOutputFiles() const {
    std::vector<std::string> inputs = inputFormat->inputFileNames();
    std::vector<std::string> outputs = inputFormat->outputFileNames(".reconstructed");
    if (isPresent("output-patterns")) outputs.push_back(inputFormat->fileName + ".patterns");
    for (size_t n = 0; n < outputs.size(); ++n) {
        for (const std::string& input : inputs)
            if (isSameFile(outputs[n], input))
                fatalError("Output file %s is the input file %s!", outputs[n].c_str(),
                           input.c_str());
        for (size_t m = 0; m < n; ++m)
            if (outputs[m] == outputs[n] || isSameFile(outputs[m], outputs[n]))
                fatalError("Output file %s is also the output file %s!", outputs[n].c_str(),
                           outputs[m].c_str());
    }
    for (const std::string& output : outputs)
        if (!canWriteFile(output)) fatalError("Can not open file %s!", output.c_str());
}

namespace {

// The timer lines around a solve run. Timers 3 and 4 measure nothing; their lines keep the
// console layout.
void startSolveTimers() {
    logDebug("%s", "");
    startTimer(3, "Find bottleneck");
    startTimer(4, "Find bottleneck");
    stopTimer(3);
    stopTimer(4);
    logDebug("%s", "");
    startTimer(2, "Resolve Genotype");
}

void reportSolveTimers() {
    logDebug("%s", "");
    reportTimer(4);
    logDebug("%s", "");
    reportTimer(3);
    logDebug("%s", "");
    reportTimer(2);
    // Timer 2 spans the whole resolve, so the first search (timer 1) counts twice.
    logMessage("Solving Time = %f", timers[1].elapsedSeconds + timers[2].elapsedSeconds);
}

} // namespace

void Application::solve() {
    checkOutputFiles();
    inputFormat->checkWritable(inputData, PhaseFormat::Phases::Open);
    startSolveTimers();
    engine.resolve(inputData, resultData);
    reportSolveTimers();
    inputFormat->write(resultData, ".reconstructed");
    if (isPresent("output-patterns")) inputFormat->writePatterns(engine, ".patterns");
}

void Application::convert() {
    if (isPresent("simplify")) inputData.simplifyAlleles();
    if (isPresent("randomize")) inputData.randomizePhases();
    secondaryFormat->write(inputData, "");
}

void Application::compare() {
    GenotypeData targetData;
    secondaryFormat->read(targetData);
    logMessage("Succesfully read Haplotype file with %d markers and %d genotypes.",
               targetData.numMarkers, targetData.numGenotypes);

    PhasingComparison comparison(targetData, inputData);
    logMessage("%s", "");
    logMessage("Switch Error = %f, IHP = %f, IGP = %f", comparison.switchErrorRate,
               comparison.ihpRate, comparison.igpRate);
}
