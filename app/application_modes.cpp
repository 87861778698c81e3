#include "app/application.h"

#include "data/phasing_comparison.h"
#include "formats/output_file.h"
#include "formats/text_file.h"
#include "support/log.h"
#include "support/memory_budget.h"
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

namespace {

const char* const ReadingRemedy = "split the data into smaller sets or raise that limit";

} // namespace

void Application::run() {
    logMessage("Reading genotype file ...");
    {
        MemoryWorkScope work("reading the data", ReadingRemedy);
        inputFormat->read(inputData);
    }
    logMessage("Succesfully read Haplotype file with %d markers and %d genotypes.",
               inputData.numMarkers, inputData.numGenotypes);

    if (isPresent("compare"))
        compare();
    else if (isPresent("convert"))
        convert();
    else
        solve();
}

// Before any work: every output is checked as it will really be written (links followed, the
// way of writing decided), so a wrong name fails at once instead of after the run. No output
// may meet another; solve never writes onto an input, and convert only by a replacement, which
// keeps the input whole until the new file is complete.
std::vector<OutputPlan> Application::checkOutputFiles() const {
    const bool converting = isPresent("convert");
    std::vector<std::string> inputs = inputFormat->inputFileNames();
    std::vector<std::string> names = converting ? secondaryFormat->outputFileNames("")
                                                : inputFormat->outputFileNames(".reconstructed");
    if (!converting && isPresent("output-patterns"))
        names.push_back(inputFormat->fileName + ".patterns");
    std::vector<OutputPlan> outputs = planOutputs(names);

    for (size_t n = 0; n < outputs.size(); ++n) {
        const char* name = outputs[n].name.c_str();
        for (const std::string& input : inputs)
            if (!converting && isSameFile(name, input))
                fatalError("Output file %s is the input file %s!", name, input.c_str());
        for (size_t m = 0; m < n; ++m)
            if (outputsMeet(outputs[m], outputs[n]))
                fatalError("Output file %s is also the output file %s!", name,
                           outputs[m].name.c_str());
    }
    for (const OutputPlan& output : outputs) {
        if (!output.writable) refuseOutput(output);
        if (output.method == WriteMethod::Replace || !output.isRegularFile()) continue;
        // A failed write in place would cut the input short.
        for (const std::string& input : inputs)
            if (isSameFile(output.name, input))
                fatalError("Can not replace the input file %s: %s!", output.name.c_str(),
                           output.reason);
    }
    // The writers carry out these plans, whatever changes while the work runs.
    return outputs;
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
    std::vector<OutputPlan> outputs = checkOutputFiles();
    const bool withPatterns = isPresent("output-patterns");
    OutputPlan patterns;
    if (withPatterns) {
        patterns = outputs.back();
        outputs.pop_back();
    }
    inputFormat->checkWritable(inputData, PhaseFormat::Phases::Open);
    startSolveTimers();
    {
        // The engine names each of its steps (its copies of the data among them); this names
        // only the little that the reports between them take.
        MemoryWorkScope work("resolving genotypes", ReadingRemedy);
        MemoryRescue rescue([this, &outputs] { keepIterationResult(outputs); });
        engine.resolve(inputData, resultData);
    }
    reportSolveTimers();
    MemoryWorkScope work("writing the results",
                         withPatterns ? "leave out --output-patterns or raise that limit"
                                      : "raise that limit");
    WriteBatch results; // no result replaces an older file before all are complete
    inputFormat->write(resultData, outputs);
    if (withPatterns) inputFormat->writePatterns(engine, patterns);
    results.commit();
}

// The result goes to temporaries beside the outputs, as a replacement writes it, and stays
// there, the earlier files as they were. An output written in place or through a descriptor has
// no such place (and a reader of a pipe would take the result for a finished one): it gets none.
void Application::keepIterationResult(const std::vector<OutputPlan>& outputs) {
    const int iteration = engine.resultIteration();
    if (iteration == 0) return;
    for (const OutputPlan& output : outputs)
        if (output.method != WriteMethod::Replace) return;
    WriteBatch kept;
    inputFormat->write(resultData, outputs);
    for (const WriteBatch::Entry& file : WriteBatch::takeWaiting())
        logError("The result of iteration %d for %s is kept as %s!", iteration, file.path.c_str(),
                 file.temporary.c_str());
}

void Application::convert() {
    std::vector<OutputPlan> outputs = checkOutputFiles();
    {
        MemoryWorkScope work("recoding the data", ReadingRemedy);
        if (isPresent("simplify")) inputData.simplifyAlleles();
        if (isPresent("randomize")) inputData.randomizePhases();
    }
    MemoryWorkScope work("writing the converted data", "raise that limit");
    secondaryFormat->write(inputData, outputs);
}

void Application::compare() {
    GenotypeData targetData;
    {
        MemoryWorkScope work("reading the data", ReadingRemedy);
        secondaryFormat->read(targetData);
    }
    logMessage("Succesfully read Haplotype file with %d markers and %d genotypes.",
               targetData.numMarkers, targetData.numGenotypes);

    PhasingComparison comparison(targetData, inputData);
    logMessage("%s", "");
    logMessage("Switch Error = %f, IHP = %f, IGP = %f", comparison.switchErrorRate,
               comparison.ihpRate, comparison.igpRate);
}
