/*
 * Builds the option tables of a run, reads the command line and then an optional configuration
 * file into one variables map, and rejects conflicting pairs. The constructor runs parsing, then
 * processOptions, then chooseFormats, since both later steps read the map and the names it stores.
 * Values reach the engine fields and the Application's strings through the pointers given to their
 * value semantics, which po::notify fills. A value from the command line wins over the same option
 * in the configuration file, because po::store keeps an option that already holds a non-defaulted
 * value.
 */
#include "app/application.h"

#include <fstream>
#include <stdexcept>

namespace po = boost::program_options;

namespace {

// The width at which every option table wraps its usage text.
constexpr unsigned LineLength = 80;

// A text value that loses one pair of enclosing single or double quotes, as a configuration
// file may write "MV" or 'PHASE'.
class TextValue : public po::typed_value<std::string> {
public:
    // The store, when given, is the string that po::notify fills with the text after its quotes
    // are removed.
    explicit TextValue(std::string* store) : po::typed_value<std::string>(store) {}

    // Runs when the map is stored, not while parsing, so the quotes are still present in the
    // tokens that rejectEmptyValues sees.
    void xparse(boost::any& valueStore, const std::vector<std::string>& tokens) const override {
        po::validators::check_first_occurrence(valueStore);
        std::string text = po::validators::get_single_string(tokens);
        // "MV" and 'MV' both become MV. 'MV" keeps its quotes because the two ends differ, a lone
        // quote is too short to strip, and a value of two quotes becomes empty text.
        if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
            text.back() == text.front())
            text = text.substr(1, text.size() - 2);
        valueStore = boost::any(text);
    }
};

// The table takes ownership of the returned object through add_options. Without a store, the value
// lives only in the map.
po::typed_value<std::string>* textValue(std::string* store = nullptr) {
    return new TextValue(store);
}

// The library accepts "name=" in a configuration file; every option here needs a value there.
void rejectEmptyValues(const po::parsed_options& parsed) {
    // Each token of each parsed option is checked, and the first empty one throws.
    for (const po::option& option : parsed.options) {
        for (const std::string& value : option.value) {
            if (value.empty())
                throw po::invalid_syntax(po::invalid_syntax::missing_parameter, option.string_key,
                                         option.string_key, 0);
        }
    }
}

} // namespace

// The three steps depend on their order: formats can be chosen only after options are parsed and
// processed.
Application::Application(int argc, char* argv[]) : visibleOptions(LineLength) {
    parseOptions(argc, argv);
    processOptions();
    chooseFormats();
}

Application::~Application() = default;

void Application::parseOptions(int argc, char* argv[]) {
    // The option chains keep one option per line.
    // clang-format off
    po::options_description generic("Generic options", LineLength);
    // These two options are absent from the configuration-file table, so a configuration file can
    // name neither help nor another configuration file.
    generic.add_options()
        ("help,h", "Show help message")
        ("config,c", textValue()->default_value("Varnel.cfg"), "Configuration file");

    po::options_description configurations("Configurations", LineLength);
    configurations.add_options()
        ("nologo", "Suppress logo and copyright information")
        ("debug,d", po::value<int>()->default_value(4), "Set debug level")
        ("input-format,f", textValue(&inputFormatName)->default_value("PHASE"),
         "Set input file format")
        ("output-patterns", textValue(), "");

    po::options_description model("Model parameters", LineLength);
    model.add_options()
        ("model,m", textValue()->default_value("MV"), "Set the inference model")
        ("min-freq-rel,r", po::value<double>(&engine.minFreqRel),
         "Minimum relative frequency of patterns")
        ("min-freq-abs,a", po::value<double>(&engine.minFreqAbs)->default_value(1.5),
         "Minimum absolute frequency of patterns")
        ("num-patterns,n", po::value<int>(&engine.numPatterns), "Maximum number of patterns")
        ("min-pattern-len", po::value<int>(&engine.minPatternLen)->default_value(1),
         "Minimum length of patterns")
        ("max-pattern-len", po::value<int>(&engine.maxPatternLen)->default_value(30),
         "Maximum length of patterns")
        ("mc-order,o", po::value<int>(&engine.mcOrder)->default_value(1), "Markov chain order")
        ("exact-estimate", po::bool_switch(&engine.exactEstimate),
         "Re-estimate frequency exactly (i.e. not using sampling)")
        ("sample-size", po::value<int>(&engine.sampleSize)->default_value(10),
         "Sample some most probable configurations")
        ("max-sample-size", po::value<int>(&engine.maxSampleSize), "Maximum sample size")
        ("final-sample-size", po::value<int>(&engine.finalSampleSize)->default_value(1),
         "Final sample size")
        ("max-iteration,i", po::value<int>(&engine.maxIteration)->default_value(1),
         "Maximum iteration number")
        ("min-iteration", po::value<int>(&engine.minIteration)->default_value(-1),
         "Minimum iteration number");

    po::options_description utility("Utility options", LineLength);
    utility.add_options()
        ("compare,e", "Compare input data with target data")
        ("convert,t", textValue(&convertFormatName), "Convert input data to specified format")
        ("randomize", "Randomize genotype phases when converting format")
        ("simplify", "Simplify allele symbols when converting format");

    // File names are taken only from the command line and never shown in the usage text.
    po::options_description hidden(LineLength);
    hidden.add_options()
        ("filename", po::value<std::vector<std::string>>(&fileNames), "input/output files");
    // clang-format on

    visibleOptions.add(generic).add(configurations).add(model).add(utility);
    po::options_description commandLineOptions(LineLength);
    commandLineOptions.add(generic).add(configurations).add(model).add(utility).add(hidden);
    // Generic and hidden options are left out, so the library rejects them as unknown when a
    // configuration file names them.
    po::options_description configFileOptions(LineLength);
    configFileOptions.add(configurations).add(model).add(utility);

    po::positional_options_description positional;
    // A count of -1 sends every bare argument, however many, to "filename" in the order given.
    positional.add("filename", -1);

    // The command line is stored first, so that "config" already holds its final name and its
    // values take precedence over the file's.
    po::store(po::command_line_parser(argc, argv)
                  .options(commandLineOptions)
                  .positional(positional)
                  .run(),
              optionValues);

    // A configuration file that cannot be opened is no error, even when named by the user.
    std::ifstream configFile(optionValues["config"].as<std::string>().c_str());
    if (configFile) {
        po::parsed_options parsed = po::parse_config_file(configFile, configFileOptions);
        rejectEmptyValues(parsed);
        po::store(parsed, optionValues);
    }
    // Runs once, after both sources are stored, so that every bound field gets its final value,
    // including defaults.
    po::notify(optionValues);

    checkConflictingOptions(optionValues, "convert", "compare");
    // "-n 100" alone passes, even though "min-freq-abs" carries its default of 1.5, while "-a 2 -n
    // 100" throws.
    checkConflictingOptions(optionValues, "min-freq-rel", "num-patterns");
    checkConflictingOptions(optionValues, "min-freq-abs", "num-patterns");
}

void checkConflictingOptions(const po::variables_map& values, const char* first,
                             const char* second) {
    auto given = [&values](const char* name) {
        // An option without a default that was not given has no entry at all, and a defaulted
        // entry does not count as given.
        auto entry = values.find(name);
        return entry != values.end() && !entry->second.defaulted();
    };
    if (given(first) && given(second))
        throw std::logic_error(std::string("Conflicting options '") + first + "' and '" + second +
                               "'.");
}
