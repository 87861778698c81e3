#ifndef VARNEL_APP_APPLICATION_H
#define VARNEL_APP_APPLICATION_H

#include <iosfwd>
#include <string>
#include <vector>

#include <boost/program_options.hpp>
#include <boost/shared_ptr.hpp>

#include "data/genotype_data.h"
#include "engine/inference_engine.h"
#include "formats/format_factory.h"
#include "formats/phase_format.h"

extern const char* const programVersion; // shown in the logo
extern const char* const releaseYear;    // last year of the logo's rights notice

// Selects the entries of an option listing.
using OptionFilter = int;
constexpr OptionFilter DefaultedOptionsOnly = 1;
constexpr OptionFilter GivenOptionsOnly = 2;
constexpr OptionFilter AllOptions = 0;

// The tool itself: options, data sets, engine and format objects of one run.
// The constructor parses and checks every option and chooses the formats; it may end the
// process (help, usage, format and model errors) or throw (option syntax, conflicts).
class Application {
public:
    Application(int argc, char* argv[]);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Reads the input data, then runs exactly one mode: compare, convert or solve.
    void run();

private:
    // Options
    boost::program_options::options_description visibleOptions; // the usage's four groups
    boost::program_options::variables_map optionValues;         // by long name
    std::vector<std::string> fileNames;                         // positional, in order
    std::string inputFormatName;
    std::string convertFormatName; // empty unless "convert" is given
    // Formats
    boost::shared_ptr<PhaseFormat> inputFormat;
    boost::shared_ptr<PhaseFormat> secondaryFormat; // convert: output; compare: target; else empty
    // Engine and data
    InferenceEngine engine;
    GenotypeData inputData;
    GenotypeData resultData;

    // Construction steps
    void parseOptions(int argc, char* argv[]);
    void processOptions();
    void chooseFormats();

    // Output of processOptions
    void printLogo();
    void printUsage();
    void printUsedOptions();

    // Modes
    // Ends the program when the mode could not write its outputs; else their plans, in the
    // order of the format's outputFileNames, then the patterns.
    std::vector<OutputPlan> checkOutputFiles() const;
    void solve();
    // After the out-of-memory line in a solve: writes the result of the iterations done.
    void keepIterationResult(const std::vector<OutputPlan>& outputs);
    void convert();
    void compare();

    bool isPresent(const char* name) const { return optionValues.count(name) > 0; }
};

// Throws std::logic_error when both options were given (declared defaults never conflict).
void checkConflictingOptions(const boost::program_options::variables_map& values, const char* first,
                             const char* second);

// Writes one line per entry of values that passes filter, in the map's order.
void printOptionValues(const boost::program_options::variables_map& values, std::ostream& out,
                       OptionFilter filter);
void printOptionValue(std::ostream& out, OptionFilter filter,
                      const boost::program_options::variables_map::value_type& entry);
std::ostream& writeStringList(std::ostream& out, const std::vector<std::string>& list);

#endif
