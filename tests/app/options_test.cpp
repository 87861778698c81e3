// Help, usage, the option listing, the configuration file and the option errors.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/app/cli_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The listing at level 5 when only "debug" and file names are given.
const Lines DefaultSection = {
    "Used options (default):", "  config = Varnel.cfg",  "  exact-estimate = FALSE",
    "  final-sample-size = 1", "  input-format = PHASE", "  max-iteration = 1",
    "  max-pattern-len = 30",  "  mc-order = 1",         "  min-freq-abs = 1.5",
    "  min-iteration = -1",    "  min-pattern-len = 1",  "  model = MV",
    "  sample-size = 10",
};

// Every case exits with 0 and writes nothing to standard error. Level 2 suppresses both logo and
// usage. "--output-patterns data.phase" consumes the file name as the option's value, which leaves
// no data file and so shows usage.
TEST_F(CliTest, HelpPrintsLogoAndUsageAndEndsWithZero) {
    struct Case {
        std::string args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"--help", LogoText + UsageText},
        {"-h --nologo", UsageText},
        {"", LogoText + UsageText},                             // no data file: usage
        {"--help data.phase", LogoText + UsageText},            // help wins over data files
        {"--help -d 2", ""},                                    // too quiet for logo and usage
        {"--help -d 5 data.phase", LogoText + UsageText},       // ends before the listing
        {"--output-patterns data.phase", LogoText + UsageText}, // the name is the value
    };
    for (const Case& c : cases) {
        CliResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << c.args;
        EXPECT_EQ(result.out, c.out) << c.args;
        EXPECT_EQ(result.err, "") << c.args;
    }
}

// The user-specified section lists the given options alphabetically. Filenames are each followed
// by a space, and a valueless switch shows an empty value. The default section then lists only the
// options the user did not give.
TEST_F(CliTest, ListingAtLevelFiveSeparatesGivenFromDefaults) {
    // The unknown model ends the run right after the listing, before any file is read.
    CliResult result = run("-d 5 --nologo -m XX a.phase b.phase");
    EXPECT_EQ(result.exitCode, 1);
    Lines expected = {"Used options (user specified):", "  debug = 5",
                      "  filename = a.phase b.phase ", "  model = XX", "  nologo = "};
    Lines defaults = DefaultSection;
    // The user set the model, so its default entry is missing from the second section. The erase
    // assumes the entry is present in DefaultSection.
    defaults.erase(std::find(defaults.begin(), defaults.end(), "  model = MV"));
    expected.insert(expected.end(), defaults.begin(), defaults.end());
    // The listing ends with an empty line.
    expected.push_back("");
    EXPECT_EQ(splitLines(result.out), expected);
    EXPECT_EQ(result.err, "ERROR: Unknown model XX!\n");
}

TEST_F(CliTest, ListingShowsEveryValueKind) {
    // Lines starting with '#' and empty lines are skipped. Single quotes around a value are
    // dropped. Boolean options are listed as TRUE/FALSE, while nologo keeps its raw text "0".
    writeFile("Varnel.cfg",
              "# settings of the test\n"
              "nologo = 0\n"
              "exact-estimate = no\n"
              "min-freq-rel = 0.25\n"
              "model = 'XX'\n"
              "\n"
              "max-sample-size = 7\n");
    // -d5 attaches its value directly and --convert=HPM uses '='; both reach the listing.
    CliResult result = run("-d5 --output-patterns p --convert=HPM a.phase b.phase");
    EXPECT_EQ(result.exitCode, 1);
    Lines lines = splitLines(result.out);
    Lines expectedGiven = {
        "Used options (user specified):",
        "  convert = HPM",
        "  debug = 5",
        "  exact-estimate = FALSE",
        "  filename = a.phase b.phase ",
        "  max-sample-size = 7",
        "  min-freq-rel = 0.25",
        "  model = XX",
        "  nologo = 0",
        "  output-patterns = p",
        "Used options (default):",
    };
    // Only the user-specified section is compared exactly; the defaults that follow are not
    // checked here.
    ASSERT_GE(lines.size(), expectedGiven.size());
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + expectedGiven.size()), expectedGiven);
    EXPECT_EQ(result.err, "ERROR: Unknown model XX!\n");

    // The switch given on the command line without a value beats the file's "no".
    result = run("-d5 --exact-estimate a.phase");
    lines = splitLines(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  exact-estimate = TRUE"), lines.end());
}

TEST_F(CliTest, CommandLineBeatsConfigurationFileBeatsDefault) {
    // The file's debug level 5 makes the listing print even though the command line gives no
    // level.
    writeFile("Varnel.cfg", "debug = 5\nmodel = \"FROMFILE\"\nmc-order = 3\n");
    CliResult result = run("--nologo -m FROMCMD -o 2 a.phase");
    EXPECT_EQ(result.exitCode, 1);
    Lines lines = splitLines(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  debug = 5"), lines.end());
    // The command line's -o 2 replaces the file's mc-order of 3.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  mc-order = 2"), lines.end());
    EXPECT_EQ(result.err, "ERROR: Unknown model FROMCMD!\n");

    // The file's quotes go, and its level holds without a command-line one.
    result = run("--nologo a.phase");
    // Double quotes are dropped like the single quotes above.
    EXPECT_EQ(result.err, "ERROR: Unknown model FROMFILE!\n");
    EXPECT_EQ(splitLines(result.out)[0], "Used options (user specified):");
}

TEST_F(CliTest, ConfigurationFileIsChosenByOptionAndSkippedWhenMissing) {
    writeFile("Varnel.cfg", "model = DEFAULTFILE\n");
    writeFile("other.cfg", "model = OTHERFILE\nnologo = 1\n");
    // -c reads other.cfg in place of Varnel.cfg; its nologo = 1 hides the logo. The empty output
    // shows there is no listing at the default level.
    CliResult result = run("-c other.cfg a.phase");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: Unknown model OTHERFILE!\n");

    // A missing configuration file is no error. The run goes on with the logo and fails only on
    // the model.
    result = run("--config missing.cfg -m XX a.phase");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, LogoText);
    EXPECT_EQ(result.err, "ERROR: Unknown model XX!\n");
}

// The file accepts fewer names than the command line: help, config and filename are rejected
// there, and an abbreviation like max-it is not expanded. Sections prefix option names with a dot.
// Each case exits with 1 and prints the library text after "ERROR: ", even with -d 0 given.
TEST_F(CliTest, BrokenConfigurationFileIsAnError) {
    struct Case {
        std::string file;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"help = 1\n", "ERROR: unrecognised option 'help'\n"},
        {"config = x.cfg\n", "ERROR: unrecognised option 'config'\n"},
        {"filename = a.phase\n", "ERROR: unrecognised option 'filename'\n"},
        {"max-it = 2\n", "ERROR: unrecognised option 'max-it'\n"},
        {"[model]\nmc-order = 2\n", "ERROR: unrecognised option 'model.mc-order'\n"},
        {"debug\n", "ERROR: the options configuration file contains an invalid line 'debug'\n"},
        {"mc-order = five\n", "ERROR: the argument ('five') for option 'mc-order' is invalid\n"},
        {"exact-estimate = maybe\n",
         "ERROR: the argument ('maybe') for option 'exact-estimate' is invalid. Valid choices are "
         "'on|off', 'yes|no', '1|0' and 'true|false'\n"},
        {"mc-order = 1\nmc-order = 2\n",
         "ERROR: option 'mc-order' cannot be specified more than once\n"},
        {"model =\n", "ERROR: the required argument for option 'model' is missing\n"},
        {"nologo = \n", "ERROR: the required argument for option 'nologo' is missing\n"},
        {"debug = 0\nsample-size =\n",
         "ERROR: the required argument for option 'sample-size' is missing\n"},
    };
    for (const Case& c : cases) {
        writeFile("Varnel.cfg", c.file);
        // Help does not help: the file is read first.
        CliResult result = run("--help -d 0 a.phase");
        EXPECT_EQ(result.exitCode, 1) << c.file;
        EXPECT_EQ(result.out, "") << c.file;
        EXPECT_EQ(result.err, c.err) << c.file;
    }
}

// Parser errors keep the library's wording and name options by their long form. Abbreviations
// expand unless ambiguous. The conflict checks reject convert with compare, and num-patterns with
// a given min-freq-rel or min-freq-abs. Unlike the format errors, the last conflict prints even at
// level 0.
TEST_F(CliTest, CommandLineErrorsKeepTheLibraryTexts) {
    struct Case {
        std::string args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"--bogus a.phase", "ERROR: unrecognised option '--bogus'\n"},
        {"--min-freq 1 a.phase",
         "ERROR: option '--min-freq' is ambiguous and matches '--min-freq-abs', and "
         "'--min-freq-rel'\n"},
        {"a.phase -d", "ERROR: the required argument for option '--debug' is missing\n"},
        {"-d x a.phase", "ERROR: the argument ('x') for option '--debug' is invalid\n"},
        {"-a 1.5x a.phase",
         "ERROR: the argument ('1.5x') for option '--min-freq-abs' is invalid\n"},
        {"-d 0 -d 1 a.phase", "ERROR: option '--debug' cannot be specified more than once\n"},
        {"-e -t HPM a.phase b.phase", "ERROR: Conflicting options 'convert' and 'compare'.\n"},
        {"-n 5 -r 0.1 a.phase", "ERROR: Conflicting options 'min-freq-rel' and 'num-patterns'.\n"},
        {"-d 0 -n 5 --min-freq-a 2 a.phase",
         "ERROR: Conflicting options 'min-freq-abs' and 'num-patterns'.\n"},
    };
    for (const Case& c : cases) {
        CliResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 1) << c.args;
        EXPECT_EQ(result.out, "") << c.args;
        EXPECT_EQ(result.err, c.err) << c.args;
    }
}

TEST_F(CliTest, ConflictMayComeFromTheConfigurationFile) {
    // A conflict counts even when one side comes from the file.
    writeFile("Varnel.cfg", "convert = HPM\n");
    CliResult result = run("-e a.phase b.phase");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "ERROR: Conflicting options 'convert' and 'compare'.\n");
}

TEST_F(CliTest, OptionsThatParseCleanlyReachTheModelCheck) {
    // Abbreviations, attached values, quoted texts and a default (min-freq-abs) that never
    // conflicts.
    for (const std::string args : {"-n 5 -m XX a.phase", "--max-it=3 --exact -mXX a.phase",
                                   "--model XX --sample-size 0 -i0 a.phase", "-m \"'XX'\" a.phase",
                                   "--model='\"XX\"' a.phase"}) {
        CliResult result = run("--nologo " + args);
        EXPECT_EQ(result.exitCode, 1) << args;
        EXPECT_EQ(result.out, "") << args;
        EXPECT_EQ(result.err, "ERROR: Unknown model XX!\n") << args;
    }
    // Short switches grouped behind one dash.
    CliResult result = run("-eh --nologo a.phase");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, UsageText);
}

TEST_F(CliTest, NegativeDebugLevelSilencesErrors) {
    // Below zero even the model error is not printed, though the exit code still reports the
    // failure.
    CliResult result = run("-d -1 -m XX a.phase");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

} // namespace
