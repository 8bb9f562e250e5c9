// rnx2crx and crx2rnx run as programs, the way the converter runs them: names beside the
// input, the overwrite question, standard streams, -d, -e, -s, usage and exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CrinexTestSupport.h"
#include "tests/support/ProgramRun.h"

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
        ToolRun run = RunProgram(program, args, Root, Work, ++Runs, -1,
                                 {"MELVANE_FIXED_TIME=" + std::to_string(FixedTime)}, in);
        EXPECT_NE(run.Status, -1) << run.Err;
        return run;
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
        EXPECT_EQ(LineOf(compact, 2), (ProgramLine + std::string(40 - ProgramLine.size(), ' ')) +
                                          "01-Jan-26 00:00     CRINEX PROG / DATE");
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
    EXPECT_EQ(compress.Err, "rnx2crx: site.txt: the name must end in .??o, .??O, .rnx or .RNX (the result's name "
                            "is made from it)\n");
    const ToolRun expand = Run(CRX2RNX_BINARY, {"site.21o"});
    EXPECT_EQ(expand.Status, 1);
    EXPECT_EQ(expand.Err, "crx2rnx: site.21o: the name must end in .??d, .??D, .crx or .CRX (the result's name "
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
    EXPECT_EQ(bad.Err, "crx2rnx: standard input, line 1: not a Compact RINEX file: the first line must be CRINEX "
                       "VERS / TYPE of version 1.0 or 3.0\n");
}

TEST_F(CrinexTools, DeleteTheInputOnlyAfterFullSuccess) {
    Write("clean.21o", Rinex2Sample());
    Write("warned.21o", Rinex2Sample() + "\n");
    Write("failed.21o", Rinex2Sample().substr(0, 200));
    EXPECT_EQ(Run(RNX2CRX_BINARY, {"-d", "clean.21o"}).Status, 0);
    EXPECT_EQ(Run(RNX2CRX_BINARY, {"-d", "warned.21o"}).Status, 2);
    EXPECT_EQ(Run(RNX2CRX_BINARY, {"-d", "failed.21o"}).Status, 1);
    EXPECT_EQ(Files(), (std::vector<std::string>{"clean.21d", "failed.21d", "failed.21o", "warned.21d", "warned.21o"}));
    EXPECT_EQ(Run(CRX2RNX_BINARY, {"clean.21d", "-d"}).Status, 0);
    EXPECT_FALSE(Exists("clean.21d"));
    EXPECT_TRUE(SameText(Read("clean.21o"), Restored2()));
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
    EXPECT_EQ(salvaged.Err, "rnx2crx: standard input, line 9: warning: malformed observation \"  21111211,111\"; "
                            "the epoch was dropped\n");
    EXPECT_EQ(Run(RNX2CRX_BINARY, {}, damaged).Status, 1);
    // --output_overflow: too wide a value written instead of stopping.
    const std::string wide = Replaced(Compact2(), "3&21111111111 ", "3&99999999999999 ");
    EXPECT_EQ(Run(CRX2RNX_BINARY, {}, wide).Status, 1);
    EXPECT_EQ(Run(CRX2RNX_BINARY, {"--output_overflow"}, wide).Status, 0);
}

TEST_F(CrinexTools, UsageAndFailuresExitWithOne) {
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
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "rnx2crx: missing.21o: cannot open the file: No such file or directory\n");

    Write("nav.21d", Rinex2Sample());
    const ToolRun notCompact = Run(CRX2RNX_BINARY, {"nav.21d"});
    EXPECT_EQ(notCompact.Status, 1);
    EXPECT_EQ(notCompact.Err, "crx2rnx: nav.21d, line 1: not a Compact RINEX file: the first line must be CRINEX "
                              "VERS / TYPE of version 1.0 or 3.0\n");
}

}  // namespace
}  // namespace melvane::test::crinex
