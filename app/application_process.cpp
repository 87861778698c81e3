/*
 * Acts on the parsed options: sets the log level, prints the logo, ends the run with usage when
 * help is asked for or no file is named, and hands the model name to the engine. It also holds the
 * version strings and the option listings, which filter the map's entries by whether they were
 * given or defaulted and print each by the type its value holds.
 */
#include "app/application.h"

#include <cstdlib>
#include <iostream>

#include "support/log.h"

namespace po = boost::program_options;

const char* const programVersion = "0.9.1";
const char* const releaseYear = "2007";

void Application::processOptions() {
    // Set before anything prints, so the level checks below and in printUsage see the chosen
    // level. At the default of 4, the usage shows every option, but the used options are not
    // listed.
    setDebugLevel(optionValues["debug"].as<int>());
    if (!isPresent("nologo")) printLogo();
    if (isPresent("help")) {
        printUsage();
        std::exit(0);
    }
    // A run without data files ends just as help does, with status 0.
    if (fileNames.empty()) {
        printUsage();
        std::exit(0);
    }
    if (debugLevel >= 5) printUsedOptions();
    // Reached only when at least one file name is present.
    engine.setModel(optionValues["model"].as<std::string>());
}

void Application::printLogo() {
    logMessage("Varnel - Haplotype inference tool based on Markov Chain [Version %s]",
               programVersion);
    // The notice's own line end leaves an empty line under the logo.
    logMessage("Copyright (C) 2004-%s The Varnel authors. All rights reserved.\n", releaseYear);
}

void Application::printUsage() {
    logMessage("Usage: Varnel [option ...] datafiles");
    // Below level 3, only the one usage line appears.
    if (debugLevel >= 3) std::cout << visibleOptions << std::endl;
}

void Application::printUsedOptions() {
    std::cout << "Used options (user specified):" << std::endl;
    printOptionValues(optionValues, std::cout, GivenOptionsOnly);
    std::cout << "Used options (default):" << std::endl;
    printOptionValues(optionValues, std::cout, DefaultedOptionsOnly);
    std::cout << std::endl;
}

void printOptionValues(const po::variables_map& values, std::ostream& out, OptionFilter filter) {
    // The map is ordered by option name, so the listing is alphabetical.
    for (const auto& entry : values) printOptionValue(out, filter, entry);
}

void printOptionValue(std::ostream& out, OptionFilter filter,
                      const po::variables_map::value_type& entry) {
    const po::variable_value& value = entry.second;
    // AllOptions (0) passes both tests and lists every entry.
    if (filter == DefaultedOptionsOnly && !value.defaulted()) return;
    if (filter == GivenOptionsOnly && value.defaulted()) return;

    out << "  " << entry.first << " = ";
    const boost::any& content = value.value();
    // The casts are tried in turn, and the first type that matches prints the value. A bool switch
    // such as "exact-estimate" prints TRUE or FALSE.
    if (content.empty())
        out << " <empty> ";
    else if (const int* number = boost::any_cast<int>(&content))
        out << *number;
    else if (const double* real = boost::any_cast<double>(&content))
        out << *real;
    else if (const bool* flag = boost::any_cast<bool>(&content))
        out << (*flag ? "TRUE" : "FALSE");
    else if (const std::string* text = boost::any_cast<std::string>(&content))
        out << *text;
    else if (const auto* list = boost::any_cast<std::vector<std::string>>(&content))
        writeStringList(out, *list);
    else
        out << " <unknown type> ";
    out << std::endl;
}

std::ostream& writeStringList(std::ostream& out, const std::vector<std::string>& list) {
    // Each element is followed by a space, so {"a", "b"} prints as "a b ".
    for (const std::string& element : list) out << element << ' ';
    return out;
}
