// Every message of the built melvane4 that names a file, a folder, an argument or a setting
// shows a name's control bytes as \xHH: a name that sets the terminal's title, rings its bell
// or starts a C1 command does nothing on either stream, whatever message it is in, and one with
// a line feed starts no line of its own. The files
// the run writes keep their names as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "names/ShownText.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/InjectedFailures.h"
#include "tests/support/ProgramRun.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

// A title set and a bell; then a line feed, which would start a line of the name's making in
// any message that took it raw, and a CSI (a C1 control, two bytes in UTF-8).
const std::string Title = "a\x1b]0;T\x07";
const std::string Forged =
    "forged: b"
    "\xc2\x9b";
const std::string Crafted = Title + "\n" + Forged;

// Whether a line of text starts with what follows the crafted name's line feed (raw or shown):
// a message that let the name split it.
bool HasAForgedLine(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        if (text.substr(start).starts_with("forged: b")) return true;
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return false;
}

// The first byte of text a terminal would take as a command: a C0 control but a line feed (or a
// CR that ends a line with one), DEL, or a C1 control (U+0080 to U+009F, 0xc2 0x80-0x9f).
// npos when there is none.
std::size_t FirstRawByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool lineEnd = byte == '\n' || (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        const bool c1 = byte == 0xc2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
        if ((byte < 0x20 && !lineEnd) || byte == 0x7f || c1) return i;
    }
    return std::string_view::npos;
}

class ShownNamesEndToEnd : public ProgramTest {
protected:
    ProgramRun Melvane(const std::vector<std::string> &args, const std::vector<std::string> &environment = {}) {
        return RunIn(MELVANE4_BINARY, args, Work, -1, environment);
    }
    // A folder of Work named by the crafted name and what follows it.
    std::string CraftedFolder(const std::string &suffix) {
        const std::string folder = Work + "/" + Crafted + suffix;
        fs::create_directories(folder);
        return folder;
    }
    std::string SampleIn(const std::string &folder) {
        const std::string source = folder + "/" + Crafted + ".gps";
        fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", source);
        return source;
    }
};

TEST_F(ShownNamesEndToEnd, EveryMessageShowsANamesControlBytesAsHex) {
    const std::string shown = "a\\x1b]0;T\\x07\\x0aforged: b\\xc2\\x9b";
    ASSERT_EQ(ShownText(Crafted), shown);
    // The first run seeds the data folder; the one past the file-size limit needs it seeded.
    fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", Work + "/seed.gps");
    ASSERT_EQ(Melvane({Work + "/seed.gps", "-batch", "-a"}).Status, 0);
    const std::string tools = Root + "/tools";
    fs::create_directories(tools);
    SetHatanakaToolsFolder(Root + "/config", tools);
    WriteFakeTool(tools, "rnx2crx", "exit 0");

    struct Case {
        const char *Name;
        // Makes what the run meets; gives its arguments.
        std::function<std::vector<std::string>()> Arrange;
        std::vector<std::string> Environment;
        bool OnStdout;
        // The message as it is shown, the crafted name in it as shown.
        std::function<std::string()> Said;
        rlim_t FileSizeLimit = 0;  // none
        // Run under strace with these failures of the calls that name the run's files beside
        // its destination (none: run as it is).
        std::vector<std::string> Injected = {};
    };
    const std::string straceMissing = StraceMissing(Root);
    std::string source;
    const std::vector<Case> cases{
        {"the list of outputs",
         [&] {
             source = SampleIn(CraftedFolder("-list"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         true,
         [&] {
             return "The output files are created in the following path:\n" + Work + "/" + shown + "-list/\n" + shown +
                    ".ASC \n";
         }},
        {"Unable to open file",
         [&] {
             source = CraftedFolder("-missing") + "/" + Crafted + ".gps";
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         false,
         [&] { return "Unable to open file: " + ShownText(source) + "\nNo such file or directory\n"; }},
        {"Error opening, with its reason",
         [&] {
             source = SampleIn(CraftedFolder("-opening"));
             fs::create_directories(fs::path(source).replace_extension(".ASC"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         false,
         [&] {
             const std::string output = ShownText(fs::path(source).replace_extension(".ASC").string());
             return "Error opening " + output + "\n" + output + " is a folder, not a regular file\n";
         }},
        {"does not contain GPS data",
         [&] {
             source = CraftedFolder("-empty") + "/" + Crafted + ".gps";
             WriteBytesFile(source, conversion::ToBytes("nothing to convert"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         false,
         [&] { return "File " + ShownText(source) + " does not contain GPS data \n"; }},
        {"Unknown argument",
         [&] {
             source = SampleIn(CraftedFolder("-argument"));
             return std::vector<std::string>{source, "-batch", "-a", "-" + Crafted};
         },
         {},
         false,
         [&] { return "ERROR - Unknown argument -" + shown + " \n"; }},
        {"the settings file's line",
         [&] {
             source = SampleIn(CraftedFolder("-settings"));
             fs::create_directories(CraftedFolder("-config") + "/CurrentUser.settings");
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {"MELVANE_CONFIG_DIR=" + Work + "/" + Crafted + "-config"},
         false,
         [&] {
             return Work + "/" + shown + "-config/CurrentUser.settings is a folder, not a regular file: settings are ";
         }},
        {"a settings file's skipped line, with MELVANE_DEBUG",
         [&] {
             source = SampleIn(CraftedFolder("-skipped"));
             // A line of the file holds no line feed.
             WriteBytesFile(CraftedFolder("-debug") + "/CurrentUser.settings", conversion::ToBytes("[" + Title + "\n"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {"MELVANE_CONFIG_DIR=" + Work + "/" + Crafted + "-debug", "MELVANE_DEBUG=1"},
         false,
         [&] {
             return "<TRegistry> " + Work + "/" + shown + "-debug/CurrentUser.settings: skipped line: [" +
                    ShownText(Title) + "\n";
         }},
        {"the data folder's line",
         [&] {
             source = SampleIn(CraftedFolder("-data"));
             WriteBytesFile(Work + "/" + Crafted + "-data/file", conversion::ToBytes("not a folder"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {"MELVANE_DATA_DIR=" + Work + "/" + Crafted + "-data/file/data"},
         false,
         [&] {
             return "The definition tables cannot be used: cannot create the data folder " + Work + "/" + shown +
                    "-data/file/data: ";
         }},
        {"Hatanaka tool left no result file",
         [&] {
             source = CraftedFolder("-hatanaka") + "/source.gps";
             WriteBytesFile(source, SmallRangeSource());
             return std::vector<std::string>{source, "-batch", "-r3.02", "-hc"};
         },
         {},
         false,
         [&] { return "Hatanaka tool left no result file: " + Work + "/" + shown + "-hatanaka/source.15D\n"; }},
        {"Error writing, past the file-size limit",
         [&] {
             source = SampleIn(CraftedFolder("-large"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         false,
         [&] {
             return "Error writing " + ShownText(fs::path(source).replace_extension(".ASC").string()) +
                    ": File too large\n";
         },
         600},
        {"the output is the source",
         [&] {
             source = SampleIn(CraftedFolder("-same"));
             fs::create_hard_link(source, fs::path(source).replace_extension(".ASC"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         false,
         [&] {
             return "Destination File must be different than Source File: " + ShownText(source) + " to " +
                    ShownText(fs::path(source).replace_extension(".ASC").string()) + " \n";
         }},
        {"Cannot replace, a rename that fails",
         [&] {
             source = SampleIn(CraftedFolder("-rename"));
             WriteBytesFile(fs::path(source).replace_extension(".ASC"), conversion::ToBytes("older"));
             return std::vector<std::string>{source, "-batch", "-a"};
         },
         {},
         false,
         [&] {
             return "Cannot replace " + ShownText(fs::path(source).replace_extension(".ASC").string()) +
                    ": Input/output error\n";
         },
         0,
         {"rename,renameat,renameat2:error=EIO"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Injected.empty() && !straceMissing.empty()) {
            std::cout << "Skipped: " << straceMissing << "\n";
            continue;
        }
        const std::vector<std::string> args = c.Arrange();
        ProgramRun run;
        if (!c.Injected.empty()) {
            const fs::path destination = fs::path(args.front()).replace_extension(".ASC");
            run = RunIn(StraceProgram,
                        InjectedRun(OutputPaths(destination.parent_path().string(), {destination.filename().string()}),
                                    c.Injected, MELVANE4_BINARY, args),
                        Work, -1, c.Environment);
        } else if (c.FileSizeLimit != 0) {
            const test::FileSizeLimit limit(c.FileSizeLimit);
            run = Melvane(args, c.Environment);
        } else {
            run = Melvane(args, c.Environment);
        }
        // Every message stays on its line: no line starts where the name's line feed was.
        for (const std::string *stream : {&run.Out, &run.Err}) {
            EXPECT_EQ(FirstRawByte(*stream), std::string::npos) << "a raw byte in\n" << ShownLines(*stream);
            EXPECT_FALSE(HasAForgedLine(*stream)) << "a line of the name's making in\n" << ShownLines(*stream);
        }
        const std::string &said = c.OnStdout ? run.Out : run.Err;
        EXPECT_NE(said.find(c.Said()), std::string::npos) << ShownLines(c.Said()) << "\nnot in\n" << ShownLines(said);
    }
    // What the run wrote keeps its name.
    EXPECT_TRUE(fs::exists(Work + "/" + Crafted + "-list/" + Crafted + ".ASC"));
}

}  // namespace
}  // namespace melvane::test
