/*
 * Exercises the command-line front end: splitting arguments into switches and values, parsing UTC
 * and GPS dates, and whole ParseCommandLine runs against a fake host that logs each call it gets.
 * The fake host stands in for the converter: validation fills its time form with a fixed window,
 * conversion returns a preset result, and the call log lets tests check the order, such as the two
 * validations around output selection. RunLine captures what a run prints through a buffer
 * console, along with its outcome. A fixture sets TZ to UTC so that the printed local times equal
 * the UTC ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ExpectedTexts.h"
#include "app/CommandLine.h"
#include "app/time.h"

namespace melvane {
namespace {

// Lets GPS times in the cases read as week * Week + seconds of week, as 1835 * Week + 86400 for
// the fake source's first stamp.
constexpr std::int64_t Week = SecondsPerWeek;
constexpr FeatureAvailability AllFeatures{true, true, true, true};
// Only the first flag differs from AllFeatures; the window test below shows that this alone
// refuses a run without a console switch.
constexpr FeatureAvailability ConsoleOnly{false, true, true, true};

// ------------------------------------------------------------ argument splitting

TEST(CommandLineArgs, ValueIsTheArgumentsUpToTheNextSwitch) {
    // Value joins the words after a switch with blanks up to the next switch. Names match without
    // regard to case, and '/' also starts a switch. Quotes and outer blanks are dropped, and the
    // first occurrence wins. A switch with no words gives "", and an absent switch gives nullopt.
    // "-5" after -gpstimefilter stays a value, while "-verbose" ends the -sutc value.
    struct Case {
        std::vector<std::string> args;
        const char *name;
        std::optional<std::string> value;
    } cases[] = {
        {{"f.gps", "-sutc", "2015/03/04 10:00", "-batch"}, "sutc", "2015/03/04 10:00"},
        {{"f.gps", "-sutc", "2015/03/04", "10:00", "-a"}, "sutc", "2015/03/04 10:00"},
        {{"f.gps", "-GPSTimeFilter", "2", "30"}, "GPSTimeFilter", "2 30"},
        {{"f.gps", "-sgps", "1835", "86400", "-batch", "-a"}, "sgps", "1835 86400"},
        {{"f.gps", "-SUTC", "2015/03/04", "-a"}, "sutc", "2015/03/04"},
        {{"f.gps", "/eutc", "2015/03/04", "/a"}, "eutc", "2015/03/04"},
        {{"f.gps", "-gpstimefilter", "2", "-5"}, "GPSTimeFilter", "2 -5"},
        {{"f.gps", "-sutc", "2015/03/04", "-verbose", "x"}, "sutc", "2015/03/04"},
        {{"f.gps", "-sutc", "\"2015/03/04 10:00\""}, "sutc", "2015/03/04 10:00"},
        {{"f.gps", "-sutc", "  2015/03/04\t"}, "sutc", "2015/03/04"},
        {{"f.gps", "-sutc", "2015/01/01", "-sutc", "2016/01/01"}, "sutc", "2015/01/01"},
        {{"f.gps", "-sutc", "-a"}, "sutc", ""},
        {{"f.gps", "-a"}, "sutc", std::nullopt},
        {{"f.gps", "-eo", "/data/run.gps"}, "eo", "/data/run.gps"},
    };
    for (const auto &c : cases) {
        const CommandLineArgs args(c.args);
        // The second argument names the failing case in the message.
        EXPECT_EQ(args.Value(c.name), c.value) << c.args[1];
        EXPECT_EQ(args.SourceFile(), "f.gps");
    }
}

TEST(CommandLineArgs, SlashStartsASwitchOnlyForAKnownName) {
    // A leading '/' marks a switch only for a known name: "/tmp/out" and "/h2" are not switches,
    // so Has("h") is false, while "/BATCH" and "/r3.02" are.
    const CommandLineArgs args(std::vector<std::string>{"/home/user/file.gps", "/BATCH", "/tmp/out", "/r3.02", "/h2"});
    EXPECT_EQ(args.SourceFile(), "/home/user/file.gps");
    EXPECT_EQ(args.SecondArgument(), "/BATCH");
    EXPECT_TRUE(args.Has("batch"));
    EXPECT_TRUE(args.Has("r3.02"));
    EXPECT_FALSE(args.Has("h"));
    EXPECT_TRUE(args.ConsoleMode());
}

// Console mode comes from a whole batch, h, ?, help, i or s switch with its sign; only s also sets
// summary mode. "-batchx", a bare "batch" and an empty list set neither, and "-s" still counts
// after "-sutc".
TEST(CommandLineArgs, ConsoleSwitchesCountOnlyAsWholeArguments) {
    struct Case {
        std::vector<std::string> args;
        bool console;
        bool summary;
        // clang-format off
    } cases[] = {
        {{"f", "-batch"}, true, false},   {{"f", "/Batch"}, true, false}, {{"f", "-H"}, true, false},
        {{"f", "/?"}, true, false},       {{"f", "-HELP"}, true, false},  {{"f", "-i"}, true, false},
        {{"f", "/S"}, true, true},        {{"f", "-batchx"}, false, false}, {{"f", "-r3.02"}, false, false},
        {{"f", "batch"}, false, false},   {{"f"}, false, false},          {{}, false, false},
        {{"f", "-sutc", "-s"}, true, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        const CommandLineArgs args(c.args);
        // The guard keeps an empty argument list from being indexed.
        EXPECT_EQ(args.ConsoleMode(), c.console) << (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(args.SummaryMode(), c.summary);
    }
}

TEST(CommandLineArgs, FirstArgumentIsTheSourceUnlessItIsASwitch) {
    // A switch in the first place leaves no source file, even when a file name follows it.
    const CommandLineArgs help(std::vector<std::string>{"-h", "file.gps"});
    EXPECT_EQ(help.SourceFile(), "");
    EXPECT_TRUE(help.Has("h"));
    const char *argv[] = {"melvane4", "run.gps", "-batch", "-a"};
    // The argc/argv form skips argv[0], the program name, so "run.gps" becomes the source.
    const CommandLineArgs fromMain(4, argv);
    EXPECT_EQ(fromMain.SourceFile(), "run.gps");
    EXPECT_EQ(fromMain.SecondArgument(), "-batch");
    EXPECT_TRUE(fromMain.Has("a"));
}

// ------------------------------------------------------------ dates

TEST(CommandLineDates, UtcDatesBecomeCalendarSeconds) {
    // Results are calendar seconds from 1970 UTC, accepted up to 2038/01/19 03:14:07 (2147483647).
    // Both the instant 0 and 1969 count as out of range, while 1975 passes here and the caller
    // refuses it. An impossible day such as February 30 is a bad format, but hours, minutes and
    // seconds past their unit carry: "10:60" is 1425427200 + 36000 + 3600 = 1425466800, and
    // "02:74:07" reaches exactly 03:14:07.
    struct Case {
        const char *text;
        std::int64_t result;
    } cases[] = {
        {"2015/03/04 10:00", 1425463200},
        {"2015/03/04", 1425427200},
        {"2015/03/04 10", 1425463200},
        {"2015/03/04 10:30:15", 1425465015},
        {" 2015/ 3/ 4  10:30: 15 ", 1425465015},
        {"2016/02/29", 1456704000},
        {"2000/02/29 12:00:00", 951825600},
        {"1980/01/06 00:00:00", 315964800},
        {"1975/05/05", 168480000},  // a date, but before the GPS epoch: the caller refuses it
        {"2038/01/19 03:14:07", 2147483647},
        // Out of range.
        {"2038/01/19 03:14:08", DateOutOfRange},
        {"2039/01/01", DateOutOfRange},
        {"1969/12/31 23:59:59", DateOutOfRange},
        {"1970/01/01 00:00:00", DateOutOfRange},
        {"0000/01/01", DateOutOfRange},
        {"99999999999999999999/01/01", DateOutOfRange},
        // Not a date.
        {"", DateBadFormat},
        {"2015/03", DateBadFormat},
        {"2015", DateBadFormat},
        {"2015-03-04", DateBadFormat},
        {"2015/03/04T10", DateBadFormat},
        {"2015/02/30", DateBadFormat},
        {"2015/02/29", DateBadFormat},
        {"2015/13/01", DateBadFormat},
        {"2015/00/10", DateBadFormat},
        {"2015/01/00", DateBadFormat},
        {"2015/01/32", DateBadFormat},
        {"2015/04/31", DateBadFormat},
        // A time past its unit carries into the next one.
        {"2015/03/04 24:00", 1425513600},
        {"2015/03/04 10:60", 1425466800},
        {"2015/03/04 10:00:60", 1425463260},
        {"2015/12/31 23:59:60", 1451606400},
        {"2015/03/04 48", 1425600000},
        {"2038/01/19 02:74:07", 2147483647},
        {"2038/01/19 03:13:68", DateOutOfRange},
        {"2015/03/04 10:", DateBadFormat},
        {"2015/03/04 10:00:", DateBadFormat},
        {"2015/03/04 10:00:00:00", DateBadFormat},
        {"2015/03/04 10 :00", DateBadFormat},
        {"2015 /03/04", DateBadFormat},
        {"2015/03/04/05", DateBadFormat},
        {"2015/03/04 -1", DateBadFormat},
        {"2015/03/04 99999999999999999999", DateOutOfRange},
    };
    // The text is quoted in the message so that blanks in a failing case stay visible.
    for (const auto &c : cases) EXPECT_EQ(ParseUTCDate(c.text), c.result) << "'" << c.text << "'";
}

TEST(CommandLineDates, GpsDatesAreWeekAndSecondsOfWeek) {
    // The result is week * Week + seconds in 64-bit arithmetic, with seconds not bounded by a
    // week. A third number is ignored but a third word is refused. Negative, fractional and
    // 11-digit weeks are bad formats, not out of range.
    struct Case {
        const char *text;
        std::int64_t result;
    } cases[] = {
        {"1835 86400", 1835 * Week + 86400},
        {"  1835   86400 ", 1835 * Week + 86400},
        {"0 0", 0},
        {"1835 700000", 1835 * Week + 700000},  // seconds are not limited to one week
        {"2147483647 0", 2147483647LL * Week},  // no 32-bit overflow
        {"1835", DateBadFormat},
        {"", DateBadFormat},
        {"1835 86400 1", 1835 * Week + 86400},  // the first two numbers are read
        {"1835 86400 x", DateBadFormat},
        {"1835:86400", DateBadFormat},
        {"-1 5", DateBadFormat},
        {"1835 8.5", DateBadFormat},
        {"99999999999 1", DateBadFormat},
    };
    for (const auto &c : cases) EXPECT_EQ(ParseGPSDate(c.text), c.result) << "'" << c.text << "'";
}

TEST(CommandLineDates, TrimStringRemovesBlanksTabsAndLineEnds) {
    EXPECT_EQ(TrimString(" \t\r\nabc d\r\n "), "abc d");
    EXPECT_EQ(TrimString(" \t "), "");
    EXPECT_EQ(TrimString(""), "");
}

// ------------------------------------------------------------ host fake

class FakeHost : public CommandLineHost {
public:
    // These counters are the 12 read and 10 written that the summary test expects, and Finalised
    // marks the run as completed.
    FakeHost() {
        Conversion.Finalised = true;
        Conversion.Counters.AsciiRead = 12;
        Conversion.Counters.AsciiWritten = 10;
    }

    void SetSourceFileName(const std::string &path) override { Calls.push_back("source " + path); }
    // Each call counts; the first returns FirstValidation and every later one SecondValidation, so
    // tests can fail either validation of a run.
    ExitStatus ValidateInputFile() override {
        Calls.push_back("validate");
        ++Validations;
        // What a scan of a source with data leaves in the time window.
        Form.GPSDataFound = true;
        Form.TimeStampsFound = StampsFound;
        if (StampsFound) {
            Form.FirstTimeStamp = First;
            Form.LastTimeStamp = Last;
            // The window tests below expect the window to span First to Last unless a switch
            // narrows it.
            Form.InitTimeWindow();
        }
        return Validations == 1 ? FirstValidation : SecondValidation;
    }
    void SetAppendMode(bool append) override { Calls.push_back(append ? "append on" : "append off"); }
    void SelectHatanakaDecompression() override { Calls.push_back("decompression"); }
    void SelectOutput(const OutputSelection &selection) override {
        Selected = selection;
        Calls.push_back("output");
    }
    TTimeForm &TimeForm() override { return Form; }
    void CheckTimeFilter() override { TimeFilterChecked = true; }
    ConversionResult ConvertBtnClick() override {
        Calls.push_back("convert");
        return Conversion;
    }
    // Records how many validations came before the question; it stays -1 when the run never asks.
    bool OutputLeadsToStandardOutput() override {
        AskedAfterValidations = Validations;
        return LeadsToStandardOutput;
    }

    bool Called(const std::string &call) const {
        for (const auto &c : Calls)
            if (c == call) return true;
        return false;
    }

    TTimeForm Form;
    std::vector<std::string> Calls;
    int Validations = 0;
    bool StampsFound = true;
    // 1835 * Week + 86400 is the "Week: 1835, Second: 86400" of the limits print.
    std::int64_t First = 1835 * Week + 86400;  // 2015-03-09 00:00:00
    // 5405 s is 1 h 30 m 5 s, giving the end second 91805 and the printed sample period.
    std::int64_t Last = 1835 * Week + 86400 + 5405;
    ExitStatus FirstValidation = ExitStatus::Success;
    ExitStatus SecondValidation = ExitStatus::Success;
    std::optional<OutputSelection> Selected;
    bool TimeFilterChecked = false;
    ConversionResult Conversion;
    bool LeadsToStandardOutput = false;
    int AskedAfterValidations = -1;
};

struct RunResult {
    std::string Out;
    std::string Err;
    ExitStatus Status;
    bool ConsoleRun;
};

// Each run gets a fresh buffer console, so Out and Err hold only that run's text.
RunResult RunLine(FakeHost &host, const std::vector<std::string> &args,
                  const FeatureAvailability &features = AllFeatures) {
    BufferConsole console;
    const CommandLineOutcome outcome = ParseCommandLine(CommandLineArgs(args), host, console, features);
    return RunResult{console.Out, console.Err, outcome.Status, outcome.ConsoleRun};
}

using melvane::test::HelpText;

// ------------------------------------------------------------ help

TEST(CommandLineRun, HelpIsPrintedWithoutTouchingTheSource) {
    // A help switch first on the line prints four line ends and the help text, even with a missing
    // source and -batch after it, and the host gets no call.
    for (const char *sw : {"-h", "-?", "/help", "-HELP", "/H"}) {
        FakeHost host;
        const RunResult run = RunLine(host, {sw, "missing.gps", "-batch"});
        EXPECT_EQ(run.Out, std::string("\n\n\n\n") + HelpText) << sw;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Status, ExitStatus::Success);
        EXPECT_TRUE(host.Calls.empty()) << sw;
    }
    BufferConsole console;
    // PrintHelp on its own prints the text without the leading line ends.
    PrintHelp(console);
    EXPECT_EQ(console.Out, HelpText);
}

// ------------------------------------------------------------ every message

struct MessageCase {
    const char *what;
    std::vector<std::string> args;
    // Exact stderr text, spacing and missing blanks included.
    const char *text;  // after the "\n\n" every console run starts with
    // Date, sgps/egps and append errors come before validation; option conflicts, -eo, filter and
    // window errors come after it.
    bool validated;    // the source was validated before the message
};

TEST(CommandLineRun, EveryErrorMessageIsExactAndEndsWithStatusOne) {
    const char *const badDate = "Error : Invalid date format \"YYYY/MM/DD [HH[:MM[:SS]]]\"\n";
    const char *const dateRange = "Error : Date must be after 1980/01/06 00:00:00 and before 2038/01/19 3:14:07\n";
    const char *const badGps = "Error : invalid gps date format : \"WWWW SSSSSS\"\n";
    const char *const badFilter = "Error : invalid parameter for GPSTimeFilter\n";
    const char *const badFilterValue = "Error : invalid parameter for GPSTimeFilter <Value>\n";
    // Unlike the other messages, this one ends with a blank line.
    const char *const badWindow =
        "Error : Invalid filter value : End filter before the first time stamp of the file or the start "
        "filter \n\n";
    const char *const rinexAppend =
        "ERROR - -append cannot be used with RINEX output: a RINEX file cannot be appended to \n\nUse /h for help \n";
    // clang-format off
    const MessageCase cases[] = {
        {"sutc without value", {"f", "-batch", "-a", "-sutc"}, badDate, false},
        {"sutc year and month only", {"f", "-batch", "-a", "-sutc", "2015/03"}, badDate, false},
        {"sutc February 30", {"f", "-batch", "-a", "-sutc", "2015/02/30"}, badDate, false},
        {"sutc month 13", {"f", "-batch", "-a", "-sutc", "2015/13/01"}, badDate, false},
        {"sutc in 1975", {"f", "-batch", "-a", "-sutc", "1975/05/05"}, dateRange, false},
        {"sutc before the GPS epoch", {"f", "-batch", "-a", "-sutc", "1980/01/05 23:59:59"}, dateRange, false},
        {"sutc after 2038", {"f", "-batch", "-a", "-sutc", "2038/01/19 03:14:08"}, dateRange, false},
        {"eutc bad", {"f", "-batch", "-a", "-eutc", "2015/03/04 x"}, badDate, false},
        {"eutc in 1975", {"f", "-batch", "-a", "-eutc", "1975/05/05"}, dateRange, false},
        {"unquoted date followed by a word",
         {"f", "-batch", "-a", "-sutc", "2015/03/04", "10:00", "extra"}, badDate, false},
        {"sutc with sgps",
         {"f", "-batch", "-a", "-sutc", "2015/03/04", "-sgps", "1835 0"},
         "Error : sgps cannot be used if sutc is set\n", false},
        {"eutc with egps",
         {"f", "-batch", "-a", "-eutc", "2015/03/04", "-egps", "1835 0"},
         "Error : egps cannot be used if eutc is set\n", false},
        {"sgps one number", {"f", "-batch", "-a", "-sgps", "1835"}, badGps, false},
        {"sgps without value", {"f", "-batch", "-a", "-sgps"}, badGps, false},
        {"egps with a letter", {"f", "-batch", "-a", "-egps", "1835 8640O"}, badGps, false},
        {"binary with bsbas", {"f", "-batch", "-b", "-bsbas"},
         " bsbas option cannot be used with binary  conversionUse /h for help \n", true},
        {"binary with hc", {"f", "-batch", "-b", "-hc"},
         " hc option cannot be used with binary  conversionUse /h for help \n", true},
        {"binary with hdc", {"f", "-batch", "-b", "-hdc"},
         " hdc option cannot be used with binary  conversionUse /h for help \n", true},
        {"ascii with bsbas", {"f", "-batch", "-a", "-bsbas"},
         " bsbas option cannot be used with ascii conversionUse /h for help \n", true},
        {"ascii with hc", {"f", "-batch", "-a", "-hc"},
         " hc option cannot be used with ascii conversionUse /h for help \n", true},
        {"ascii with hdc", {"f", "-batch", "-a", "-hdc"},
         " hdc option cannot be used with ascii conversionUse /h for help \n", true},
        {"binary conflicts come first", {"f", "-batch", "-a", "-b", "-hc", "-bsbas"},
         " bsbas option cannot be used with binary  conversionUse /h for help \n", true},
        // Refused before the source is even read: nothing is opened.
        {"rinex with append", {"f", "-batch", "-r3.02", "-append"}, rinexAppend, false},
        {"rinex 2.10 with append spelt otherwise", {"f", "-batch", "-APPEND", "-r2.1"}, rinexAppend, false},
        {"rinex output chosen over ascii, with append", {"f", "-batch", "-a", "-r3.01", "-append"}, rinexAppend,
         false},
        {"decompression with append", {"f.15d", "-batch", "-r3.02", "-hdc", "-append"}, rinexAppend, false},
        {"eo not a number", {"f", "-batch", "-r2.1", "-eo", "x"}, "Error : invalid gps base week\n", true},
        {"eo without value", {"f", "-batch", "-r2.1", "-eo"}, "Error : invalid gps base week\n", true},
        {"eo too large", {"f", "-batch", "-r2.1", "-eo", "64"}, "Error : invalid gps base week\n", true},
        {"batch alone", {"f", "-batch"}, "ERROR - Value for argument -batch not found \n\nUse /h for help \n", true},
        {"summary alone", {"f", "-s"}, "ERROR - Value for argument -s not found \n\nUse /h for help \n", true},
        {"limits alone", {"f", "-i"}, "ERROR - Value for argument -i not found \n\nUse /h for help \n", true},
        {"no second argument", {"-batch"}, "ERROR - Value for argument  not found \n\nUse /h for help \n", true},
        {"filter without a window", {"f", "-batch", "-a", "-GPSTimeFilter", "3"},
         "Error : no time interval set\n", true},
        {"filter mode 3", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "3"}, badFilter, true},
        {"filter mode -1", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "-1"}, badFilter, true},
        {"filter not a number", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "x"}, badFilter, true},
        {"filter without value", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter"}, badFilter, true},
        {"filter mode 2 alone", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "2"},
         badFilterValue, true},
        {"filter mode 1 with offset", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "1", "30"},
         badFilterValue, true},
        {"filter mode 2 bad offset", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "2", "3x"},
         badFilterValue, true},
        {"filter three numbers", {"f", "-batch", "-a", "-sgps", "1835 0", "-GPSTimeFilter", "2 30 40"},
         badFilterValue, true},
        {"end before start",
         {"f", "-batch", "-a", "-sutc", "2015/03/09 01:00", "-eutc", "2015/03/09 00:30"}, badWindow, true},
        {"end before the file's first stamp", {"f", "-batch", "-a", "-egps", "1835 80000"}, badWindow, true},
        {"start after the file's last stamp", {"f", "-batch", "-a", "-sgps", "1835 99999"}, badWindow, true},
    };
    // clang-format on
    for (const auto &c : cases) {
        // Every case ends with the CommandLine status and no conversion. Stdout holds only the two
        // line ends a console run starts with.
        FakeHost host;
        const RunResult run = RunLine(host, c.args);
        // Errors go to stderr, whatever else the run printed on stdout.
        EXPECT_EQ(run.Out, "\n\n") << c.what;
        EXPECT_EQ(run.Err, c.text) << c.what;
        EXPECT_EQ(run.Status, ExitStatus::CommandLine) << c.what;
        EXPECT_TRUE(run.ConsoleRun);
        EXPECT_EQ(host.Called("validate"), c.validated) << c.what;
        EXPECT_FALSE(host.Called("convert")) << c.what;
    }
}

// ------------------------------------------------------------ conversions

TEST(CommandLineRun, ConversionPrintsCompletionAndSummaryOnRequest) {
    FakeHost host;
    // The source is set and validated twice, once before and once after output selection. -r3.02
    // selects RINEX with version index 2, and no time switch leaves the time filter unchecked.
    RunResult run = RunLine(host, {"run.gps", "-batch", "-r3.02"});
    EXPECT_EQ(run.Out, "\n\nConversion Completed ! \n\n");
    EXPECT_EQ(run.Status, ExitStatus::Success);
    EXPECT_EQ(host.Calls, (std::vector<std::string>{"source run.gps", "append off", "validate", "output",
                                                    "source run.gps", "validate", "convert"}));
    ASSERT_TRUE(host.Selected);
    EXPECT_EQ(host.Selected->Kind, OutputKind::Rinex);
    EXPECT_EQ(host.Selected->RinexVersion, 2);
    EXPECT_FALSE(host.TimeFilterChecked);

    FakeHost summary;
    // -s prints the summary from the fake's counters before the completion line, and the totals
    // add the ASCII and binary counts.
    run = RunLine(summary, {"run.gps", "-a", "-s"});
    EXPECT_EQ(run.Out,
              "\n\n"
              "\n\nConversion Summary \n"
              "-------------------------------\n"
              "ASCII readed  : 12 \n"
              "Binary readed : 0 \n"
              "Total readed  : 12 \n"
              "-------------------------------\n"
              "ASCII writed  : 10 \n"
              "Binary writed : 0 \n"
              "Rinex writed  : 0 \n"
              "Total writed  : 10 \n"
              "-------------------------------\n"
              "Unknown logs  : 0 \n"
              "CRC Errors    : 0 \n"
              "Unknown Bytes : 0 \n"
              "-------------------------------\n\n"
              "Conversion Completed ! \n\n");
    EXPECT_EQ(run.Status, ExitStatus::Success);
}

// A run whose output leads to the program's standard output prints its own lines on the standard
// error, those before the outputs were named ("Settings are set", the blank lines) included; the
// question is asked once the names are final, after the second validation.
TEST(CommandLineRun, AnOutputIntoStandardOutputSendsTheRunsLinesToTheErrorStream) {
    // "Settings are set" comes from -r with -bsbas, so these lines are printed partly before and
    // partly after the outputs are named.
    const std::string lines = "\n\nSettings are setConversion Completed ! \n\n";
    for (const bool leads : {false, true}) {
        SCOPED_TRACE(leads ? "into standard output" : "into files");
        FakeHost host;
        host.LeadsToStandardOutput = leads;
        const RunResult run = RunLine(host, {"run.gps", "-batch", "-r", "-bsbas"});
        EXPECT_EQ(run.Status, ExitStatus::Success);
        EXPECT_EQ(run.Out, leads ? "" : lines);
        EXPECT_EQ(run.Err, leads ? lines : "");
        // The run asks only once both validations are done.
        EXPECT_EQ(host.AskedAfterValidations, 2);
    }
    // A run that ends before its outputs are named prints them where it always did.
    FakeHost refused;
    refused.LeadsToStandardOutput = true;
    // A failed second validation ends the run before the question, so the early lines stay on
    // stdout.
    refused.SecondValidation = ExitStatus::Source;
    const RunResult run = RunLine(refused, {"run.gps", "-batch", "-r", "-bsbas"});
    EXPECT_EQ(run.Status, ExitStatus::Source);
    EXPECT_EQ(run.Out, "\n\nSettings are set");
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(refused.AskedAfterValidations, -1);
}

TEST(CommandLineRun, ExitStatusTellsHowTheConversionEnded) {
    // The completion text appears only with Success; a finalised run with another status prints
    // only the two line ends.
    struct Case {
        const char *what;
        bool finalised;
        ExitStatus status;
        const char *out;
    } cases[] = {
        {"success", true, ExitStatus::Success, "\n\nConversion Completed ! \n\n"},
        // Finalised with what was written, but not what was asked: no completion text.
        {"write error, run finalised", true, ExitStatus::Output, "\n\n"},
        {"cancelled", true, ExitStatus::Cancelled, "\n\n"},
        {"external tool failed", false, ExitStatus::ExternalTool, "\n\n"},
        {"refused before the run", false, ExitStatus::Source, "\n\n"},
    };
    for (const auto &c : cases) {
        FakeHost host;
        host.Conversion.Finalised = c.finalised;
        host.Conversion.Status = c.status;
        const RunResult run = RunLine(host, {"run.gps", "-batch", "-b"});
        EXPECT_EQ(run.Status, c.status) << c.what;
        EXPECT_EQ(run.Out, c.out) << c.what;
    }
}

TEST(CommandLineRun, FailedValidationStopsTheRunWithItsStatus) {
    // A failed first validation stops the run before output selection.
    FakeHost first;
    first.FirstValidation = ExitStatus::Source;
    RunResult run = RunLine(first, {"missing.gps", "-batch", "-a"});
    EXPECT_EQ(run.Status, ExitStatus::Source);
    EXPECT_EQ(first.Validations, 1);
    EXPECT_FALSE(first.Called("output"));
    EXPECT_FALSE(first.Called("convert"));

    FakeHost second;
    // A failed second validation stops the run after output selection but before conversion.
    second.SecondValidation = ExitStatus::Source;
    run = RunLine(second, {"run.gps", "-batch", "-a"});
    EXPECT_EQ(run.Status, ExitStatus::Source);
    EXPECT_EQ(second.Validations, 2);
    EXPECT_FALSE(second.Called("convert"));
}

TEST(CommandLineRun, OutputKindFollowsTheSwitchOrder) {
    // The selection maps 2.1, 3.01 and 3.02 to version indexes 0, 1 and 2. Binary beats a RINEX
    // switch and leaves the version at 0, while RINEX beats ASCII. -hc with -hdc gives
    // Decompression.
    struct Case {
        std::vector<std::string> args;
        OutputKind kind;
        int version;
        bool sbas;
        HatanakaOption hatanaka;
    } cases[] = {
        {{"f", "-batch", "-r2.1", "-r3.02"}, OutputKind::Rinex, 0, false, HatanakaOption::None},
        {{"f", "-batch", "-b", "-r3.01"}, OutputKind::Binary, 0, false, HatanakaOption::None},
        {{"f", "-batch", "-a", "-r3.01"}, OutputKind::Rinex, 1, false, HatanakaOption::None},
        {{"f", "-batch", "-r"}, OutputKind::Rinex, 2, false, HatanakaOption::None},
        {{"f", "-batch", "-R3.02", "-bsbas", "-hc"}, OutputKind::Rinex, 2, true, HatanakaOption::Compression},
        {{"f", "-batch", "-r3.01", "-hc", "-hdc"}, OutputKind::Rinex, 1, false, HatanakaOption::Decompression},
        {{"f", "-batch", "-A"}, OutputKind::Ascii, 0, false, HatanakaOption::None},
    };
    for (const auto &c : cases) {
        FakeHost host;
        const RunResult run = RunLine(host, c.args);
        EXPECT_EQ(run.Status, ExitStatus::Success) << c.args[2];
        ASSERT_TRUE(host.Selected) << c.args[2];
        EXPECT_EQ(host.Selected->Kind, c.kind) << c.args[2];
        EXPECT_EQ(host.Selected->RinexVersion, c.version) << c.args[2];
        EXPECT_EQ(host.Selected->SbasBroadcast, c.sbas) << c.args[2];
        EXPECT_EQ(host.Selected->Hatanaka, c.hatanaka) << c.args[2];
    }
}

TEST(CommandLineRun, SbasWithRinex302SaysSettingsAreSet) {
    FakeHost host;
    // Only -bsbas with RINEX 3.02 prints "Settings are set", with no line end before the
    // completion line; with 3.01 nothing extra is printed.
    RunResult run = RunLine(host, {"f", "-batch", "-r3.02", "-bsbas"});
    EXPECT_EQ(run.Out, "\n\nSettings are setConversion Completed ! \n\n");
    FakeHost other;
    run = RunLine(other, {"f", "-batch", "-r3.01", "-bsbas"});
    EXPECT_EQ(run.Out, "\n\nConversion Completed ! \n\n");
}

TEST(CommandLineRun, DecompressionIsChosenBeforeTheFirstValidation) {
    FakeHost host;
    // Decompression is chosen between "append off" and the first validation, so that validation
    // already reads the source as decompressed.
    RunLine(host, {"f.15d", "-batch", "-r3.02", "-hdc"});
    EXPECT_EQ(host.Calls, (std::vector<std::string>{"source f.15d", "append off", "decompression", "validate", "output",
                                                    "source f.15d", "validate", "convert"}));
}

TEST(CommandLineRun, WeekRolloverCountOnlyWithRinex21) {
    FakeHost host;
    // -eo is read only for RINEX 2.10, where "2" sets the rollover count.
    RunLine(host, {"f", "-batch", "-r2.1", "-eo", "2"});
    EXPECT_EQ(host.Form.GetWeekRolloverCount(), 2u);
    FakeHost ignored;
    // With 3.02 even a bad -eo value is ignored, and the count stays 0.
    const RunResult run = RunLine(ignored, {"f", "-batch", "-r3.02", "-eo", "x"});
    EXPECT_EQ(run.Status, ExitStatus::Success);
    EXPECT_EQ(ignored.Form.GetWeekRolloverCount(), 0u);
}

TEST(CommandLineRun, TimeWindowIsAppliedAfterTheSecondValidation) {
    // The start defaults to the first stamp and the stop to the last. UTC switches become GPS
    // seconds by taking 315964800, the 1980/01/06 value from the date table, from the calendar
    // seconds: "2015/03/09 00:30" gives 1425861000 - 315964800. Values split over two words join,
    // and a third GPS number is ignored.
    struct Case {
        std::vector<std::string> args;
        std::int64_t start, stop;
    } cases[] = {
        {{"f", "-batch", "-a", "-sgps", "1835 86400"}, 1835 * Week + 86400, 1835 * Week + 86400 + 5405},
        {{"f", "-batch", "-a", "-sgps", "1835", "87000", "-egps", "1835 88000"},
         1835 * Week + 87000,
         1835 * Week + 88000},
        {{"f", "-batch", "-a", "-sutc", "2015/03/09", "00:30"}, 1425861000 - 315964800, 1835 * Week + 86400 + 5405},
        {{"f", "-batch", "-a", "-eutc", "2015/03/09 01:00:00"}, 1835 * Week + 86400, 1425862800 - 315964800},
        // Minute 60 is the next hour, as the seconds add up.
        {{"f", "-batch", "-a", "-eutc", "2015/03/09 00:60"}, 1835 * Week + 86400, 1425862800 - 315964800},
        {{"f", "-batch", "-a", "-egps", "1835 88000 7"}, 1835 * Week + 86400, 1835 * Week + 88000},
    };
    for (const auto &c : cases) {
        FakeHost host;
        const RunResult run = RunLine(host, c.args);
        EXPECT_EQ(run.Status, ExitStatus::Success) << run.Out;
        EXPECT_EQ(host.Form.StartTime, c.start);
        EXPECT_EQ(host.Form.StopTime, c.stop);
        EXPECT_TRUE(host.TimeFilterChecked);
    }
}

TEST(CommandLineRun, ArgumentsTheCommandLineDoesNotKnowAreRefused) {
    // Each case is refused before any host call with the unknown-argument text and the help hint
    // on stderr. Stdout holds the two line ends only for runs with a console switch. "-sgps=..."
    // is not a known switch, and a second plain word is refused like a switch.
    struct Case {
        std::vector<std::string> args;
        const char *named;
        const char *out;  // a console run starts with its two line ends
    } cases[] = {
        {{"f.gps", "-batch", "-a", "-x"}, "-x", "\n\n"},
        {{"f.gps", "-batch", "-a", "--foo"}, "--foo", "\n\n"},
        {{"f.gps", "-batch", "-a", "-o", "out.asc"}, "-o", "\n\n"},
        {{"f.gps", "-batch", "-a", "-sgps=1761,317700"}, "-sgps=1761,317700", "\n\n"},
        {{"f.gps", "second.gps", "-batch", "-a"}, "second.gps", "\n\n"},
        {{"f.gps", "-batch", "-a", "out.asc"}, "out.asc", "\n\n"},
        {{"f.gps", "-sutc", "2015/03/04", "-verbose", "x", "-batch", "-a"}, "-verbose", "\n\n"},
        {{"f.gps", "-r3.02", "-x"}, "-x", ""},  // no console switch: still refused
    };
    for (const auto &c : cases) {
        FakeHost host;
        const RunResult run = RunLine(host, c.args);
        EXPECT_EQ(run.Status, ExitStatus::CommandLine) << c.named;
        EXPECT_EQ(run.Out, c.out) << c.named;
        EXPECT_EQ(run.Err, UnknownArgumentText(c.named) + "Use /h for help \n") << c.named;
        EXPECT_EQ(UnknownArgumentText(c.named), std::string("ERROR - Unknown argument ") + c.named + " \n\n");
        EXPECT_TRUE(host.Calls.empty()) << c.named;
    }
    // Asking for help gets it, whatever else the line holds.
    FakeHost help;
    // A help switch wins over an unknown argument that comes before it.
    EXPECT_EQ(RunLine(help, {"-x", "-h", "more"}).Out, std::string("\n\n\n\n") + HelpText);
    // Values of value-taking switches, negative offsets included, are no strays.
    FakeHost host;
    // "00:30" and "-5" belong to -sutc and -GPSTimeFilter, so nothing is refused and the
    // conversion runs.
    const RunResult run =
        RunLine(host, {"f.gps", "-batch", "-a", "-sutc", "2015/03/09", "00:30", "-GPSTimeFilter", "2", "-5"});
    EXPECT_EQ(run.Err, "");
    EXPECT_TRUE(host.Called("convert"));
}

TEST(CommandLineRun, AFileNamedAfterTheSwitchesIsToldToComeFirst) {
    // The hint is added when a plain word stands where no source came first. "-x" gets no hint,
    // and neither does "more.gps" after a source.
    const std::string sourceFirst = "The source file comes first: melvane4 <infile> [switches]\n";
    struct Case {
        std::vector<std::string> args;
        const char *named;
        bool hinted;
    } cases[] = {
        {{"-batch", "-a", "run.gps"}, "run.gps", true},
        {{"-batch", "run.gps", "-a"}, "run.gps", true},
        {{"/batch", "/a", "/home/user/run.gps"}, "/home/user/run.gps", true},
        {{"-r3.02", "run.gps"}, "run.gps", true},  // the window's run as well
        {{"-batch", "-a", "-x"}, "-x", false},     // an unknown switch is no file
        {{"run.gps", "-batch", "-a", "more.gps"}, "more.gps", false},
    };
    for (const auto &c : cases) {
        FakeHost host;
        const RunResult run = RunLine(host, c.args);
        EXPECT_EQ(run.Status, ExitStatus::CommandLine) << c.named;
        EXPECT_EQ(run.Err, UnknownArgumentText(c.named) + (c.hinted ? sourceFirst : "") + "Use /h for help \n")
            << c.named;
        EXPECT_TRUE(host.Calls.empty()) << c.named;
    }
}

TEST(CommandLineRun, SatelliteTimeOptionReachesTheTimeWindow) {
    FakeHost host;
    // Mode 2 with offset 30 sets radio index 2 and offset 30 and enables the GPS offset field.
    RunResult run = RunLine(host, {"f", "-batch", "-a", "-sgps", "1835 86400", "-GPSTimeFilter", "2", "30"});
    EXPECT_EQ(run.Status, ExitStatus::Success);
    EXPECT_EQ(host.Form.SatelliteTimeRadio.ItemIndex, 2);
    EXPECT_EQ(host.Form.SatelliteTimeOffset, 30);
    EXPECT_TRUE(host.Form.eGPSTimeOffset.Enabled);

    FakeHost one;
    // Mode 1 takes no offset and leaves it at 0.
    run = RunLine(one, {"f", "-batch", "-a", "-egps", "1835 90000", "-GPSTimeFilter", "1"});
    EXPECT_EQ(run.Status, ExitStatus::Success);
    EXPECT_EQ(one.Form.SatelliteTimeRadio.ItemIndex, 1);
    EXPECT_EQ(one.Form.SatelliteTimeOffset, 0);
}

// ------------------------------------------------------------ time limits

class CommandLineLimits : public ::testing::Test {
protected:
    // TZ is saved, set to UTC0 and applied with tzset so that the Local lines print the same times
    // as the UTC lines; TearDown puts back or removes the old value.
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        HadTz = tz != nullptr;
        if (HadTz) SavedTz = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (HadTz)
            setenv("TZ", SavedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool HadTz = false;
    std::string SavedTz;
};

TEST_F(CommandLineLimits, LimitsArePrintedInThreeFormsWithTheSpan) {
    FakeHost host;
    // The limits print uses the first and last stamps of the scan, not this start time.
    host.Form.StartTime = 5;  // narrowed earlier: the print covers the whole source
    // -i needs only one validation and does no conversion.
    const RunResult run = RunLine(host, {"run.gps", "-i", "-a"});
    EXPECT_EQ(run.Out,
              "\n\n"
              "Start Time \n--------------------------- \n"
              "Local : Mon Mar  9 00:00:00 2015 \n"
              "UTC   : Mon Mar  9 00:00:00 2015 \n"
              "GPS   : Week: 1835, Second: 86400 \n"
              "\nEnd Time \n--------------------------- \n"
              "Local : Mon Mar  9 01:30:05 2015 \n"
              "UTC   : Mon Mar  9 01:30:05 2015 \n"
              "GPS   : Week: 1835, Second: 91805 \n"
              "\n--------------------------- \n"
              "Sample period :  0d 1h 30m 5s \n\n");
    EXPECT_EQ(run.Status, ExitStatus::Success);
    EXPECT_EQ(host.Validations, 1);
    EXPECT_FALSE(host.Called("convert"));
}

TEST_F(CommandLineLimits, SourceWithoutTimeStampsIsNotASuccess) {
    FakeHost host;
    // Without stamps the print still shows a zero span, but the error goes to stderr and the
    // status is Source.
    host.StampsFound = false;
    const RunResult run = RunLine(host, {"run.gps", "-i", "-b"});
    EXPECT_NE(run.Out.find("Sample period : 0d 0h 0m 0s \n\n"), std::string::npos);
    EXPECT_EQ(run.Err, "Error : no time stamp found in run.gps\n");
    EXPECT_EQ(run.Status, ExitStatus::Source);
}

// ------------------------------------------------------------ features not built yet

TEST(CommandLineRun, WindowRunValidatesTheSourceOrSaysTheWindowIsMissing) {
    FakeHost window;
    // Without a console switch and with every feature, the run is not a console run: it sets and
    // validates the source, prints nothing and selects no output.
    RunResult run = RunLine(window, {"run.gps", "-r3.02"}, AllFeatures);
    EXPECT_FALSE(run.ConsoleRun);
    EXPECT_EQ(window.Calls, (std::vector<std::string>{"source run.gps", "validate"}));
    EXPECT_EQ(run.Out, "");

    // AvailableFeatures and ConsoleOnly both refuse that run with a one-line stderr message and no
    // host call.
    for (const FeatureAvailability &features : {AvailableFeatures, ConsoleOnly}) {
        FakeHost host;
        run = RunLine(host, {"run.gps"}, features);
        EXPECT_TRUE(run.ConsoleRun);
        EXPECT_EQ(run.Status, ExitStatus::CommandLine);
        EXPECT_EQ(run.Err, WindowUnavailableText);
        EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1);  // one line
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(host.Calls.empty());
    }
}

TEST(CommandLineRun, RinexAndHatanakaSayTheyAreNotAvailableYet) {
    // A switch for an unavailable feature is refused before any host call, with only the two line
    // ends on stdout; the -hc and -hdc cases get the Hatanaka message.
    struct Case {
        std::vector<std::string> args;
        FeatureAvailability features;
        std::string_view err;
    } cases[] = {
        {{"f", "-batch", "-r2.1"}, FeatureAvailability{false, false, true, false}, RinexUnavailableText},
        {{"f", "-batch", "-r2.1", "-hc"}, FeatureAvailability{false, true, true, false}, HatanakaUnavailableText},
        {{"f", "-batch", "-a", "-r2.1"}, FeatureAvailability{false, false, true, false}, RinexUnavailableText},
        {{"f", "-batch", "-r3.02"}, FeatureAvailability{false, true, false, true}, RinexUnavailableText},
        {{"f", "-batch", "-r3.02", "-hc"}, FeatureAvailability{false, true, true, false}, HatanakaUnavailableText},
        {{"f", "-batch", "-hdc"}, FeatureAvailability{false, true, true, false}, HatanakaUnavailableText},
    };
    for (const auto &c : cases) {
        FakeHost host;
        const RunResult run = RunLine(host, c.args, c.features);
        EXPECT_EQ(run.Err, c.err) << c.args[2];
        EXPECT_EQ(run.Out, "\n\n");
        EXPECT_EQ(run.Status, ExitStatus::CommandLine);
        EXPECT_TRUE(host.Calls.empty());
    }

    // RINEX 2.10, 3.01 and 3.02 run; "r" is 3.02.
    for (const auto &[version, index] :
         {std::pair{"-r2.1", 0}, std::pair{"-r3.01", 1}, std::pair{"-r3.02", 2}, std::pair{"-r", 2}}) {
        FakeHost host;
        const RunResult run = RunLine(host, {"f", "-batch", version}, AvailableFeatures);
        EXPECT_EQ(run.Status, ExitStatus::Success) << version;
        EXPECT_EQ(run.Err, "");
        ASSERT_TRUE(host.Selected);
        EXPECT_EQ(host.Selected->RinexVersion, index);
    }

    // The Hatanaka switches choose their option; with both, Decompression.
    for (const auto &[extra, option] :
         {std::pair{std::vector<std::string>{"-hc"}, HatanakaOption::Compression},
          std::pair{std::vector<std::string>{"-hdc"}, HatanakaOption::Decompression},
          std::pair{std::vector<std::string>{"-hc", "-hdc"}, HatanakaOption::Decompression}}) {
        FakeHost host;
        std::vector<std::string> args{"f", "-batch", "-r3.02"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = RunLine(host, args, AvailableFeatures);
        EXPECT_EQ(run.Status, ExitStatus::Success) << extra.back();
        EXPECT_EQ(run.Err, "");
        ASSERT_TRUE(host.Selected);
        EXPECT_EQ(host.Selected->Hatanaka, option);
    }

    // Binary wins over RINEX, and a conflict is still a conflict.
    FakeHost binary;
    EXPECT_EQ(RunLine(binary, {"f", "-batch", "-b", "-r3.02"}, AvailableFeatures).Status, ExitStatus::Success);
    FakeHost conflict;
    const RunResult run = RunLine(conflict, {"f", "-batch", "-a", "-hc"}, AvailableFeatures);
    EXPECT_EQ(run.Out, "\n\n");
    EXPECT_EQ(run.Err, " hc option cannot be used with ascii conversionUse /h for help \n");
}

}  // namespace
}  // namespace melvane
