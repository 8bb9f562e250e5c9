// rnx2crx and crx2rnx run as programs, the way the converter runs them: names beside the
// input, the overwrite question, standard streams, -d, -e, -s, usage and exit statuses, and
// what a failed or interrupted run leaves.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CrinexTestSupport.h"
#include "crinex/Tool.h"
#include "names/FittedName.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Processes.h"
#include "tests/support/Utf8.h"

namespace melvane::test::crinex {
namespace {

namespace fs = std::filesystem;

using ToolRun = ProgramRun;

class CrinexTools : public ProgramTest {
protected:
    // Runs a program in Work with `input` as its standard input.
    ToolRun Run(const char *program, const std::vector<std::string> &args, const std::string &input = "") {
        const std::string in = Root + "/stdin-" + std::to_string(Runs + 1);
        WriteFile(in, input);
        return RunReading(program, args, in);
    }
    // Runs a program in Work reading the file `input` (which may be a folder or a device) as
    // its standard input. A run that has not ended a minute later is killed and fails.
    ToolRun RunReading(const char *program, const std::vector<std::string> &args, const std::string &input) {
        const StartedProgram started = Start(program, args, input);
        EXPECT_TRUE(EndsWithin(started, 60)) << program << " was still running after a minute";
        ToolRun run = FinishProgram(started);
        EXPECT_NE(run.Status, -1) << run.Err;
        return run;
    }
    StartedProgram Start(const char *program, const std::vector<std::string> &args,
                         const std::string &input = "/dev/null") {
        return StartProgram(program, args, Root, Work, ++Runs, -1, {"MELVANE_FIXED_TIME=" + std::to_string(FixedTime)},
                            input);
    }

    static void WriteFile(const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    void Write(const std::string &name, const std::string &text) { WriteFile(Work + "/" + name, text); }
    std::string Read(const std::string &name) { return ReadFileText(Work + "/" + name); }
    bool Exists(const std::string &name) { return fs::exists(Work + "/" + name); }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(Work)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::string ProgramLine = std::string("rnx2crx (Melvane ") + MELVANE_VERSION_TEXT + ")";

TEST_F(CrinexTools, ResultsBesideTheInputByTheExtension) {
    struct Case {
        const char *Input;
        const char *Compact;
        bool Rinex3;
    };
    const Case cases[] = {
        {"site0010.21o", "site0010.21d", false},
        {"SITE0010.21O", "SITE0010.21D", false},
        {"ABCD00JPN_R_20210630500_01D_30S_MO.rnx", "ABCD00JPN_R_20210630500_01D_30S_MO.crx", true},
        {"ABCD.RNX", "ABCD.CRX", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Input);
        Write(c.Input, c.Rinex3 ? Rinex3Sample() : Rinex2Sample());
        const ToolRun compress = Run(RNX2CRX_BINARY, {c.Input});
        EXPECT_EQ(compress.Status, 0);
        EXPECT_EQ(compress.Err, "");
        EXPECT_EQ(compress.Out, "");
        const std::string compact = Read(c.Compact);
        EXPECT_EQ(LineOf(compact, 2),
                  (ProgramLine + std::string(40 - ProgramLine.size(), ' ')) + "01-Jan-26 00:00     CRINEX PROG / DATE");
        EXPECT_TRUE(SameText(FromLine(compact, 3), FromLine(c.Rinex3 ? Compact3() : Compact2(), 3)));

        fs::remove(Work + "/" + c.Input);
        const ToolRun expand = Run(CRX2RNX_BINARY, {c.Compact});
        EXPECT_EQ(expand.Status, 0);
        EXPECT_EQ(expand.Err, "");
        EXPECT_TRUE(SameText(Read(c.Input), c.Rinex3 ? Restored3() : Restored2()));
        EXPECT_EQ(Files(), (std::vector<std::string>{c.Compact, c.Input}));
        fs::remove(Work + "/" + c.Input);
        fs::remove(Work + "/" + c.Compact);
    }
}

TEST_F(CrinexTools, NamesWithoutAnExtensionOfTheirKindAreRefused) {
    Write("site.txt", Rinex2Sample());
    Write("site.21o", Rinex2Sample());
    const ToolRun compress = Run(RNX2CRX_BINARY, {"site.txt"});
    EXPECT_EQ(compress.Status, 1);
    EXPECT_EQ(compress.Err,
              "rnx2crx: site.txt: the name must end in .??o, .??O, .rnx or .RNX (the result's name "
              "is made from it)\n");
    const ToolRun expand = Run(CRX2RNX_BINARY, {"site.21o"});
    EXPECT_EQ(expand.Status, 1);
    EXPECT_EQ(expand.Err,
              "crx2rnx: site.21o: the name must end in .??d, .??D, .crx or .CRX (the result's name "
              "is made from it)\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"site.21o", "site.txt"}));
}

TEST_F(CrinexTools, AnExistingResultIsReplacedOnlyWhenAllowed) {
    Write("site0010.21o", Rinex2Sample());
    const std::string question = "rnx2crx: site0010.21d exists. Overwrite it? (y/n) ";
    for (const char *answer : {"n\n", "", "Y\n"}) {
        SCOPED_TRACE(answer);
        Write("site0010.21d", "mine\n");
        const ToolRun refused = Run(RNX2CRX_BINARY, {"site0010.21o"}, answer);
        EXPECT_EQ(refused.Status, 0);
        EXPECT_EQ(refused.Err, question + "rnx2crx: site0010.21d was left as it was\n");
        EXPECT_EQ(Read("site0010.21d"), "mine\n");
    }
    const ToolRun allowed = Run(RNX2CRX_BINARY, {"site0010.21o"}, "y\n");
    EXPECT_EQ(allowed.Status, 0);
    EXPECT_EQ(allowed.Err, question);
    EXPECT_TRUE(SameText(FromLine(Read("site0010.21d"), 3), FromLine(Compact2(), 3)));

    Write("site0010.21d", "mine\n");
    const ToolRun forced = Run(RNX2CRX_BINARY, {"-f", "site0010.21o"});
    EXPECT_EQ(forced.Status, 0);
    EXPECT_EQ(forced.Err, "");
    EXPECT_TRUE(SameText(FromLine(Read("site0010.21d"), 3), FromLine(Compact2(), 3)));

    // The converter always passes -f; the restored name is the original's.
    const ToolRun back = Run(CRX2RNX_BINARY, {"-f", "site0010.21d"});
    EXPECT_EQ(back.Status, 0);
    EXPECT_TRUE(SameText(Read("site0010.21o"), Restored2()));
}

TEST_F(CrinexTools, StandardInputAndOutput) {
    const ToolRun compress = Run(RNX2CRX_BINARY, {}, Rinex2Sample());
    EXPECT_EQ(compress.Status, 0);
    EXPECT_TRUE(SameText(FromLine(compress.Out, 3), FromLine(Compact2(), 3)));
    const ToolRun expand = Run(CRX2RNX_BINARY, {"-"}, Compact3());
    EXPECT_EQ(expand.Status, 0);
    EXPECT_TRUE(SameText(expand.Out, Restored3()));

    // A file and "-": the result goes to standard output, no file is made.
    Write("site0010.21d", Compact2());
    const ToolRun named = Run(CRX2RNX_BINARY, {"site0010.21d", "-"});
    EXPECT_EQ(named.Status, 0);
    EXPECT_TRUE(SameText(named.Out, Restored2()));
    EXPECT_EQ(Files(), std::vector<std::string>{"site0010.21d"});

    const ToolRun bad = Run(CRX2RNX_BINARY, {}, Rinex2Sample());
    EXPECT_EQ(bad.Status, 1);
    EXPECT_EQ(bad.Err,
              "crx2rnx: standard input, line 1: not a Compact RINEX file: the first line must be CRINEX "
              "VERS / TYPE of version 1.0 or 3.0\n");
}

TEST_F(CrinexTools, DeleteTheInputOnlyAfterFullSuccess) {
    Write("clean.21o", Rinex2Sample());
    Write("warned.21o", Rinex2Sample() + "\n");
    Write("failed.21o", Rinex2Sample().substr(0, 200));
    EXPECT_EQ(Run(RNX2CRX_BINARY, {"-d", "clean.21o"}).Status, 0);
    EXPECT_EQ(Run(RNX2CRX_BINARY, {"-d", "warned.21o"}).Status, 2);
    EXPECT_EQ(Run(RNX2CRX_BINARY, {"-d", "failed.21o"}).Status, 1);
    EXPECT_EQ(Files(), (std::vector<std::string>{"clean.21d", "failed.21o", "warned.21d", "warned.21o"}));
    EXPECT_EQ(Run(CRX2RNX_BINARY, {"clean.21d", "-d"}).Status, 0);
    EXPECT_FALSE(Exists("clean.21d"));
    EXPECT_TRUE(SameText(Read("clean.21o"), Restored2()));
}

// Started with standard streams closed (as cron starts programs), a tool never gives a stream's
// number to its input or its result: a warning said on a closed standard error goes nowhere,
// never into the result.
TEST_F(CrinexTools, ClosedStandardStreamsNeverTakeTheResultsPlace) {
    // Empty lines at its end: a warning, said on standard error at the end of the run.
    Write("warned.21o", Rinex2Sample() + "\n");
    const ToolRun plain = Run(RNX2CRX_BINARY, {"warned.21o"});
    ASSERT_EQ(plain.Status, 2) << plain;
    ASSERT_NE(plain.Err.find("warning"), std::string::npos) << plain;
    const std::string expected = Read("warned.21d");
    constexpr int Closed = StandardStreams::Closed;
    const StandardStreams cases[] = {StandardStreams::Closing(false, false, true),
                                     StandardStreams::Closing(false, true, true),
                                     StandardStreams::Closing(true, true, true)};
    for (const StandardStreams &streams : cases) {
        SCOPED_TRACE("closed: " + std::string(streams.In == Closed ? "in " : "") +
                     (streams.Out == Closed ? "out " : "") + "err");
        fs::remove(Work + "/warned.21d");
        const ToolRun run = RunProgram(RNX2CRX_BINARY, {"warned.21o"}, Root, Work, ++Runs, -1,
                                       {"MELVANE_FIXED_TIME=" + std::to_string(FixedTime)}, "/dev/null", streams);
        EXPECT_EQ(run.Status, 2) << run;
        EXPECT_EQ(Read("warned.21d"), expected);
        EXPECT_EQ(Files(), (std::vector<std::string>{"warned.21d", "warned.21o"}));
    }
}

TEST_F(CrinexTools, OptionsReachTheConversion) {
    // -e 1: every epoch written in full.
    const ToolRun every = Run(RNX2CRX_BINARY, {"-e", "1"}, Rinex2Sample());
    EXPECT_EQ(every.Status, 0);
    EXPECT_EQ(LineOf(every.Out, 15), "&21  3  4  5  6 30.0000000  0  2G07G21");
    // -s: a damaged epoch dropped with a warning.
    const std::string damaged = Replaced(Rinex2Sample(), "21111211.111", "21111211,111");
    const ToolRun salvaged = Run(RNX2CRX_BINARY, {"-s"}, damaged);
    EXPECT_EQ(salvaged.Status, 2);
    EXPECT_EQ(salvaged.Err,
              "rnx2crx: standard input, line 9: warning: malformed observation \"  21111211,111\"; "
              "the epoch was dropped\n");
    EXPECT_EQ(Run(RNX2CRX_BINARY, {}, damaged).Status, 1);
    // --output_overflow: too wide a value written instead of stopping.
    const std::string wide = Replaced(Compact2(), "3&21111111111 ", "3&99999999999999 ");
    EXPECT_EQ(Run(CRX2RNX_BINARY, {}, wide).Status, 1);
    EXPECT_EQ(Run(CRX2RNX_BINARY, {"--output_overflow"}, wide).Status, 0);
}

// Usage and an input the tool does not take exit with 1; a file that cannot be opened with 3,
// as it says nothing of the input's content.
TEST_F(CrinexTools, UsageAndFailuresHaveTheirStatus) {
    const std::vector<std::vector<std::string>> usages = {{"-h"}, {"-x"}, {"a.21o", "b.21o"}, {"-e"}, {"-e", "x"}};
    for (const auto &args : usages) {
        const ToolRun run = Run(RNX2CRX_BINARY, args);
        EXPECT_EQ(run.Status, 1) << args[0];
        EXPECT_EQ(run.Err.rfind("Usage: rnx2crx [FILE] [-] [-f] [-e N] [-s] [-d] [-h]\n", 0), 0u) << args[0];
    }
    const ToolRun expandUsage = Run(CRX2RNX_BINARY, {"-e", "3"});
    EXPECT_EQ(expandUsage.Status, 1);
    EXPECT_EQ(expandUsage.Err.rfind("Usage: crx2rnx [FILE] [-] [-f] [-s] [-d] [-h]\n", 0), 0u);

    const ToolRun missing = Run(RNX2CRX_BINARY, {"missing.21o"});
    EXPECT_EQ(missing.Status, 3);
    EXPECT_EQ(missing.Err, "rnx2crx: missing.21o: cannot open the file: No such file or directory\n");

    Write("nav.21d", Rinex2Sample());
    const ToolRun notCompact = Run(CRX2RNX_BINARY, {"nav.21d"});
    EXPECT_EQ(notCompact.Status, 1);
    EXPECT_EQ(notCompact.Err,
              "crx2rnx: nav.21d, line 1: not a Compact RINEX file: the first line must be CRINEX "
              "VERS / TYPE of version 1.0 or 3.0\n");
}

// Input that is no RINEX text at all: a folder named as a file or given as standard input
// (status 3: no file to read), and endless bytes without a line end (status 1), each refused
// with its reason instead of an abort or a read that never ends. Nothing is made.
TEST_F(CrinexTools, InputThatIsNoTextIsRefused) {
    fs::create_directories(Work + "/folder.21o");
    fs::create_directories(Work + "/folder.21d");
    const std::string endless = "line 1: line longer than 1048576 characters: this is no RINEX or Compact RINEX text\n";
    struct Case {
        const char *Program;
        std::vector<std::string> Args;
        std::string Input;
        std::string Err;
        int Status;
    } cases[] = {
        {RNX2CRX_BINARY, {"-f", "folder.21o"}, "/dev/null", "rnx2crx: folder.21o: is a folder, not a file\n", 3},
        {CRX2RNX_BINARY, {"-f", "folder.21d"}, "/dev/null", "crx2rnx: folder.21d: is a folder, not a file\n", 3},
        {RNX2CRX_BINARY,
         {},
         Work + "/folder.21o",
         "rnx2crx: standard input, line 1: cannot read the input: Is a directory\n",
         3},
        {RNX2CRX_BINARY, {}, "/dev/zero", "rnx2crx: standard input, " + endless, 1},
        {CRX2RNX_BINARY, {}, "/dev/zero", "crx2rnx: standard input, " + endless, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Program) + " < " + c.Input);
        const ToolRun run = RunReading(c.Program, c.Args, c.Input);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_EQ(run.Err, c.Err);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(Files(), (std::vector<std::string>{"folder.21d", "folder.21o"}));
    }
}

// A run that fails keeps no part of its result: no file under the result's name, or the older
// file of that name as it was, and nothing else beside them. A result that cannot be written
// is status 3, not the input's fault.
TEST_F(CrinexTools, AFailedRunLeavesNoResult) {
    const std::string damagedCompact = Replaced(Compact2(), "3&21111111111 ", "3&2111111x111 ");
    struct Case {
        const char *Name;
        const char *Program;
        const char *Input;
        const char *Result;
        std::string Text;
        std::string Err;
        rlim_t Limit;  // on the size of the files written; 0: none
        int Status;
    } cases[] = {
        {"truncated RINEX", RNX2CRX_BINARY, "cut.21o", "cut.21d", Rinex2Sample().substr(0, 700),
         "rnx2crx: cut.21o, line 12: the last line has no line end: the file seems truncated\n", 0, 1},
        {"damaged compact RINEX", CRX2RNX_BINARY, "bad.21d", "bad.21o", damagedCompact,
         "crx2rnx: bad.21d, line 9: unreadable observation \"3&2111111x111\"\n", 0, 1},
        {"no line end anywhere", RNX2CRX_BINARY, "flat.21o", "flat.21d",
         std::string(LineReader::RunawayLength + 2, 'x'),
         "rnx2crx: flat.21o, line 1: line longer than 1048576 characters: this is no RINEX or Compact RINEX text\n", 0,
         1},
        {"result cannot be written", RNX2CRX_BINARY, "full.21o", "full.21d", Rinex2Sample(),
         "rnx2crx: cannot write full.21d: File too large\n", 400, 3},
    };
    for (const Case &c : cases) {
        for (const bool older : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (older ? ", an older result there" : ""));
            Write(c.Input, c.Text);
            if (older) Write(c.Result, "older\n");
            ToolRun run;
            {
                const FileSizeLimit limit(c.Limit != 0 ? c.Limit : RLIM_INFINITY);
                run = Run(c.Program, {"-f", c.Input});
            }
            EXPECT_EQ(run.Status, c.Status);
            EXPECT_EQ(run.Err, c.Err);
            if (older) {
                EXPECT_EQ(Read(c.Result), "older\n");
                std::vector<std::string> both{c.Input, c.Result};
                std::sort(both.begin(), both.end());
                EXPECT_EQ(Files(), both);
            } else {
                EXPECT_EQ(Files(), std::vector<std::string>{c.Input});
            }
            fs::remove(Work + "/" + c.Input);
            fs::remove(Work + "/" + c.Result);
        }
    }
}

// SIGXFSZ at its default while it lives, as a shell leaves it for the programs it starts,
// whatever the test runner had: a tool that did not ignore it would die by it.
class DefaultFileSizeSignal {
public:
    DefaultFileSizeSignal() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGXFSZ, &action, &Saved);
    }
    ~DefaultFileSizeSignal() { ::sigaction(SIGXFSZ, &Saved, nullptr); }
    DefaultFileSizeSignal(const DefaultFileSizeSignal &) = delete;
    DefaultFileSizeSignal &operator=(const DefaultFileSizeSignal &) = delete;

private:
    struct sigaction Saved {};
};

// A write past the file-size limit (`ulimit -f` in a shell) or to a full disk fails as any
// write does: one line naming the result and the reason, status 3, nothing of the tool's left:
// no file beside the result, an older result as it was, a file the shell opened for the
// standard output as the shell gave it to the tool (but where the tool wrote inside a file,
// whose end stays).
TEST_F(CrinexTools, AWritePastTheFileSizeLimitOrToAFullDiskFails) {
    // Run by sh with the tool as $0: the shell's limit is 512 bytes, less than any result here.
    const std::string limited = "ulimit -f 1; exec \"$0\" ";
    const std::string older = "older\n";
    // Longer than the limit and the restored result: the tool overwrites its first 512 bytes.
    const std::string longer(2000, '-');
    struct Case {
        const char *What;
        const char *Program;
        std::string Script;
        const char *Input;   // the file made in Work, read as the standard input too
        const char *Result;  // the file the result would go to
        std::string Before;  // the result's file before the run; empty: none
        std::string After;   // and after it, which is there when it was before
        std::string Err;
    } cases[] = {
        {"rnx2crx -f", RNX2CRX_BINARY, limited + "-f site.rnx", "site.rnx", "site.crx", "", "",
         "rnx2crx: cannot write site.crx: File too large\n"},
        {"rnx2crx -f over an older result", RNX2CRX_BINARY, limited + "-f site.rnx", "site.rnx", "site.crx", older,
         older, "rnx2crx: cannot write site.crx: File too large\n"},
        {"crx2rnx -f over an older result", CRX2RNX_BINARY, limited + "-f site.crx", "site.crx", "site.rnx", older,
         older, "crx2rnx: cannot write site.rnx: File too large\n"},
        {"crx2rnx filtering, appended to a file", CRX2RNX_BINARY, limited + ">> site.rnx", "site.crx", "site.rnx",
         older, older, "crx2rnx: cannot write the standard output: File too large\n"},
        {"rnx2crx FILE -, into a file the shell emptied", RNX2CRX_BINARY, limited + "site.rnx - > site.crx", "site.rnx",
         "site.crx", older, "", "rnx2crx: cannot write the standard output: File too large\n"},
        {"crx2rnx filtering into the start of a file", CRX2RNX_BINARY, limited + "1<> site.rnx", "site.crx", "site.rnx",
         longer, Restored3().substr(0, 512) + longer.substr(512),
         "crx2rnx: cannot write the standard output: File too large\n"},
        {"rnx2crx filtering to a full disk", RNX2CRX_BINARY, "exec \"$0\" > /dev/full", "site.rnx", "site.crx", "", "",
         "rnx2crx: cannot write the standard output: No space left on device\n"},
        {"crx2rnx FILE - to a full disk", CRX2RNX_BINARY, "exec \"$0\" site.crx - > /dev/full", "site.crx", "site.rnx",
         "", "", "crx2rnx: cannot write the standard output: No space left on device\n"},
    };
    const DefaultFileSizeSignal shellDefault;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        for (const std::string &name : Files()) fs::remove(Work + "/" + name);
        const bool compress = std::string(c.Program) == RNX2CRX_BINARY;
        Write(c.Input, compress ? Rinex3Sample() : Compact3());
        if (!c.Before.empty()) Write(c.Result, c.Before);
        const ToolRun run = RunReading("/bin/sh", {"-c", c.Script, c.Program}, Work + "/" + c.Input);
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, c.Err);
        EXPECT_EQ(run.Out, "");
        std::vector<std::string> left{c.Input};
        if (Exists(c.Result)) {
            left.push_back(c.Result);
            EXPECT_EQ(Read(c.Result), c.After);
        }
        EXPECT_EQ(Exists(c.Result), !c.Before.empty()) << "the result's file";
        std::sort(left.begin(), left.end());
        EXPECT_EQ(Files(), left) << "nothing but the input and an older result";
    }
}

// A name of its kind, length bytes long in all.
std::string NameOfLength(std::size_t length, const std::string &extension) {
    return std::string(length - extension.size(), 's') + extension;
}

// Names up to a file name's 255 bytes: the file each tool writes beside its result (".tmp-PID"
// after the result's name) is cut and hashed to fit, so that the run never depends on how long
// the tool's process id is.
TEST_F(CrinexTools, LongNamesAreConvertedWhateverTheProcessId) {
    for (const std::size_t length : {240u, 246u, 250u, 254u, 255u}) {
        for (const bool compress : {true, false}) {
            const std::string input = NameOfLength(length, compress ? ".21o" : ".21d");
            const std::string result = NameOfLength(length, compress ? ".21d" : ".21o");
            SCOPED_TRACE(std::to_string(length) + (compress ? " bytes compressed" : " bytes expanded"));
            Write(input, compress ? Rinex2Sample() : Compact2());
            const ToolRun run = Run(compress ? RNX2CRX_BINARY : CRX2RNX_BINARY, {"-f", input});
            EXPECT_EQ(run.Status, 0) << run.Err;
            EXPECT_EQ(run.Err, "");
            EXPECT_TRUE(SameText(FromLine(Read(result), 3), FromLine(compress ? Compact2() : Restored2(), 3)));
            std::vector<std::string> both{input, result};
            std::sort(both.begin(), both.end());
            EXPECT_EQ(Files(), both);
            fs::remove(Work + "/" + input);
            fs::remove(Work + "/" + result);
        }
    }
}

// Characters of two bytes, and one of one byte before them: a cut anywhere falls inside a
// character for one of the two.
std::string Accented(bool shifted) {
    std::string text = shifted ? "s" : "";
    while (text.size() + 2 <= 251) text += "\xc3\xa9";  // é
    return text + std::string(251 - text.size(), 's');
}

// While it runs, the tool's file beside a result of 255 bytes is the result's name cut (on a
// character's boundary) and hashed by the converter's own rule, ".tmp-PID" after it, within
// 255 bytes. The input is a pipe, so that the run waits while the test looks.
TEST_F(CrinexTools, TheFileBesideALongResultIsCutAndHashed) {
    for (const std::string &stem : {std::string(251, 's'), Accented(false), Accented(true)}) {
        SCOPED_TRACE(stem);
        const std::string input = Work + "/" + stem + ".21o";
        const std::string result = stem + ".21d";
        ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
        const StartedProgram started = Start(RNX2CRX_BINARY, {"-f", stem + ".21o"});
        const int pipe = ::open(input.c_str(), O_RDWR);
        ASSERT_GE(pipe, 0);
        // All of it: the tool waits for the end of its input, which closing the pipe gives.
        const std::string text = Rinex2Sample();
        ASSERT_EQ(::write(pipe, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        const std::string ending = ".tmp-" + std::to_string(started.Pid);
        const std::string expected = FittedName(result, MaxFileNameBytes - ending.size()) + ending;
        // Until the file is there, or the tool has ended without it.
        bool made = false;
        for (int i = 0; i < 6000 && !made; ++i) {
            made = Exists(expected);
            siginfo_t info{};
            if (made || (::waitid(P_PID, static_cast<id_t>(started.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                         info.si_pid != 0))
                break;
            ::usleep(10000);
        }
        EXPECT_TRUE(made) << "no " << expected << " within a minute: " << ::testing::PrintToString(Files());
        EXPECT_LE(expected.size(), 255u);
        const std::size_t tilde = expected.find('~');
        ASSERT_NE(tilde, std::string::npos);
        // What is left of the name ends with a whole character.
        EXPECT_NE(static_cast<unsigned char>(expected[tilde - 1]), 0xc3u) << expected;
        ::close(pipe);
        EXPECT_TRUE(EndsWithin(started, 60));
        const ToolRun run = FinishProgram(started);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(Files(), (std::vector<std::string>{stem + ".21d", stem + ".21o"}));
        fs::remove(input);
        fs::remove(Work + "/" + result);
    }
}

// A result that cannot take its place is the file system's refusal, not the input's fault:
// status 3, its reason said, nothing left beside it and the place as it was.
TEST_F(CrinexTools, AResultThatCannotTakeItsPlaceExitsWithThree) {
    Write("site0010.21o", Rinex2Sample());
    fs::create_directories(Work + "/site0010.21d/inside");
    const ToolRun run = Run(RNX2CRX_BINARY, {"-f", "site0010.21o"});
    EXPECT_EQ(run.Status, 3);
    EXPECT_EQ(run.Err, "rnx2crx: site0010.21o: cannot replace site0010.21d: Is a directory\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"site0010.21d", "site0010.21o"}));
    EXPECT_TRUE(fs::is_directory(Work + "/site0010.21d/inside"));
}

// The same for a folder the user may not write into (root writes everywhere: the CI runs this
// as an ordinary user).
TEST_F(CrinexTools, AFolderThatCannotBeWrittenExitsWithThree) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    fs::create_directories(Work + "/closed");
    WriteFile(Work + "/closed/site0010.21d", Compact2());
    fs::permissions(Work + "/closed", fs::perms::owner_read | fs::perms::owner_exec);
    const ToolRun run = Run(CRX2RNX_BINARY, {"-f", "closed/site0010.21d"});
    fs::permissions(Work + "/closed", fs::perms::owner_all);
    EXPECT_EQ(run.Status, 3);
    const std::string said = "crx2rnx: closed/site0010.21d: cannot create closed/site0010.21o.tmp-";
    EXPECT_EQ(run.Err.substr(0, said.size()), said) << run.Err;
    EXPECT_NE(run.Err.find(": Permission denied\n"), std::string::npos) << run.Err;
    EXPECT_EQ(FolderNames(Work + "/closed"), std::vector<std::string>{"site0010.21d"});
}

// A tool ended by a signal in the middle of its run removes what it had written and dies by
// that signal, whichever signal whose default is to end it (as the system has them, but those
// left out: SignalsToCleanUpOn); an older result stays. The input is a pipe, so the run waits in the middle
// for as long as the test needs.
TEST_F(CrinexTools, ASignalLeavesNoPartialResult) {
    for (const int signo : SignalsToCleanUpOn()) {
        SCOPED_TRACE(signo);
        const std::string input = Work + "/site0010.21o";
        ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
        Write("site0010.21d", "older\n");
        const StartedProgram started = Start(RNX2CRX_BINARY, {"-f", "site0010.21o"});
        // Read and write: the open does not wait for the tool, and the tool sees no end.
        const int pipe = ::open(input.c_str(), O_RDWR);
        ASSERT_GE(pipe, 0);
        const std::string half = Rinex2Sample().substr(0, 900);
        ASSERT_EQ(::write(pipe, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        // The tool has made its file beside the result once it reads.
        bool writing = false;
        for (int i = 0; i < 6000 && !writing; ++i) {
            writing = Files().size() > 2;
            if (!writing) ::usleep(10000);
        }
        EXPECT_TRUE(writing) << "the tool made no file of its own within a minute";
        const ToolRun run = InterruptProgram(started, signo);
        ::close(pipe);
        EXPECT_EQ(run.Status, -1) << run;  // ended by the signal
        EXPECT_EQ(Read("site0010.21d"), "older\n");
        EXPECT_EQ(Files(), (std::vector<std::string>{"site0010.21d", "site0010.21o"}));
        fs::remove(input);
    }
}

// What a terminal may be given: no control byte but the line ends, no DEL, UTF-8 throughout.
testing::AssertionResult SafeToShow(const std::string &said) {
    for (const char c : said)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f)
            return testing::AssertionFailure()
                   << "control byte " << static_cast<int>(c) << " in " << testing::PrintToString(said);
    if (!ValidUtf8(said)) return testing::AssertionFailure() << "not UTF-8: " << testing::PrintToString(said);
    return testing::AssertionSuccess();
}

// A terminal's title set, then the screen cleared; and how the tools show it.
const std::string TitleAndClear = "\x1b]0;TITLE\x07\x1b[2J";
const std::string TitleAndClearShown = "\\x1b]0;TITLE\\x07\\x1b[2J";

// A field of the input quoted in a message reaches the terminal with its control bytes, C1
// controls and invalid UTF-8 escaped, not as commands. A NUL byte refuses its whole line.
TEST_F(CrinexTools, FieldsQuotedFromTheInputAreShownEscaped) {
    using namespace std::string_literals;
    struct Case {
        const char *Name;
        const char *Program;
        const char *Input;
        std::string Text;
        std::string Err;
    } cases[] = {
        {"a compact observation", CRX2RNX_BINARY, "field.21d",
         Replaced(Compact2(), "3&21111111111 ", TitleAndClear + "\xff "),
         "crx2rnx: field.21d, line 9: unreadable observation \"" + TitleAndClearShown + "\\xff\"\n"},
        {"a compact clock offset", CRX2RNX_BINARY, "clock.21d",
         Replaced(Compact2(), "3&-12345\n",
                  "3&\xc2\x9b"
                  "2J\xfe\n"),
         "crx2rnx: clock.21d, line 8: unreadable receiver clock offset \"3&\\xc2\\x9b2J\\xfe\"\n"},
        {"a compact observation with a NUL", CRX2RNX_BINARY, "nul.21d",
         Replaced(Compact2(), "3&21111111111 ", TitleAndClear + "\0\xff "s),
         "crx2rnx: nul.21d, line 9: line holding a NUL byte\n"},
        {"an observation", RNX2CRX_BINARY, "field.21o", Replaced(Rinex2Sample(), "  21111211.111", TitleAndClear),
         "rnx2crx: field.21o, line 9: malformed observation \"" + TitleAndClearShown + "\"\n"},
        {"a clock offset", RNX2CRX_BINARY, "clock.21o", Replaced(Rinex2Sample(), "-0.000012345", "-0.0000\xc2\x9b\xff"),
         "rnx2crx: clock.21o, line 5: unreadable receiver clock offset \"-0.0000\\xc2\\x9b\\xff\"\n"},
        {"the RINEX version", RNX2CRX_BINARY, "version.21o",
         Replaced(Rinex2Sample(), "     2.11 ", "\x1b[2J\x07\xe9\xff   "),
         "rnx2crx: version.21o, line 1: RINEX version \"\\x1b[2J\\x07\\xe9\\xff\" cannot be compressed: only "
         "versions 2, 3 and 4 can\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Write(c.Input, c.Text);
        const ToolRun run = Run(c.Program, {"-f", c.Input});
        EXPECT_EQ(run.Status, 1);
        EXPECT_TRUE(SafeToShow(run.Err));
        EXPECT_EQ(run.Err, c.Err);
    }
}

// Only what is said is escaped: the same bytes in a header line reach the compact file and
// the restored one as they are, while the warning on the epoch they damage shows them escaped.
TEST_F(CrinexTools, ControlBytesOfTheDataStayAsTheyAreInTheResult) {
    const std::string sample = "hand-made sample for the compact format tests";
    const std::string comment = "hand-made " + TitleAndClear + "\xff";
    const std::string commented =
        Replaced(Rinex2Sample(), sample, comment + std::string(sample.size() - comment.size(), ' '));
    Write("site0010.21o", Replaced(commented, "  21111211.111", TitleAndClear));
    const ToolRun compress = Run(RNX2CRX_BINARY, {"-f", "-s", "site0010.21o"});
    EXPECT_EQ(compress.Status, 2);
    EXPECT_EQ(compress.Err, "rnx2crx: site0010.21o, line 9: warning: malformed observation \"" + TitleAndClearShown +
                                "\"; the epoch was dropped\n");
    EXPECT_EQ(LineOf(Read("site0010.21d"), 4), LineOf(commented, 2));
    fs::remove(Work + "/site0010.21o");
    const ToolRun expand = Run(CRX2RNX_BINARY, {"-f", "site0010.21d"});
    EXPECT_EQ(expand.Status, 0);
    EXPECT_EQ(expand.Err, "");
    EXPECT_EQ(LineOf(Read("site0010.21o"), 2), LineOf(commented, 2));
}

// A name the user gave with control bytes in it, or bytes that are no UTF-8, is shown escaped
// wherever a message names it, so that every message stays one line of its own.
TEST_F(CrinexTools, NamesWithControlBytesAreShownEscaped) {
    const std::string name = "two\nlines\x1b[31m\xff";
    const std::string shown = "two\\x0alines\\x1b[31m\\xff";
    const std::string twoDamaged =
        Replaced(Replaced(Rinex2Sample(), "21111211.111", "21111211,111"), "21111311.111", "21111311,111");
    struct Case {
        const char *What;
        const char *Program;
        std::vector<std::string> Args;
        std::string Input;   // written under the input's name unless empty
        std::string Result;  // written under the result's name unless empty
        std::string Answer;
        rlim_t Limit;  // on the size of the files written; 0: none
        std::string Err;
        int Status;
    } cases[] = {
        {"a damaged compact file",
         CRX2RNX_BINARY,
         {"-f", name + ".21d"},
         Replaced(Compact2(), "3&21111111111 ", "3&2111111x111 "),
         "",
         "",
         0,
         "crx2rnx: " + shown + ".21d, line 9: unreadable observation \"3&2111111x111\"\n",
         1},
        {"two warnings",
         RNX2CRX_BINARY,
         {"-f", "-s", name + ".21o"},
         twoDamaged,
         "",
         "",
         0,
         "rnx2crx: " + shown +
             ".21o, line 9: warning: malformed observation \"  21111211,111\"; the epoch was "
             "dropped\nrnx2crx: " +
             shown +
             ".21o, line 12: warning: malformed observation \"  21111311,111\"; the "
             "epoch was dropped\n",
         2},
        {"a file that is not there",
         RNX2CRX_BINARY,
         {name + ".21o"},
         "",
         "",
         "",
         0,
         "rnx2crx: " + shown + ".21o: cannot open the file: No such file or directory\n",
         3},
        {"the overwrite question refused",
         RNX2CRX_BINARY,
         {name + ".21o"},
         Rinex2Sample(),
         "mine\n",
         "n\n",
         0,
         "rnx2crx: " + shown + ".21d exists. Overwrite it? (y/n) rnx2crx: " + shown + ".21d was left as it was\n",
         0},
        {"a result that cannot be written",
         CRX2RNX_BINARY,
         {"-f", name + ".21d"},
         Compact2(),
         "",
         "",
         400,
         "crx2rnx: cannot write " + shown + ".21o: File too large\n",
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        const bool compress = std::string(c.Program) == RNX2CRX_BINARY;
        const std::string input = name + (compress ? ".21o" : ".21d");
        const std::string result = name + (compress ? ".21d" : ".21o");
        for (const std::string &file : Files()) fs::remove(Work + "/" + file);
        if (!c.Input.empty()) Write(input, c.Input);
        if (!c.Result.empty()) Write(result, c.Result);
        ToolRun run;
        {
            const FileSizeLimit limit(c.Limit != 0 ? c.Limit : RLIM_INFINITY);
            run = Run(c.Program, c.Args, c.Answer);
        }
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_TRUE(SafeToShow(run.Err));
        EXPECT_EQ(run.Err, c.Err);
    }
}

}  // namespace
}  // namespace melvane::test::crinex
