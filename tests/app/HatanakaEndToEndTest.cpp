// The Hatanaka options of the built melvane4 from the command line, with our own rnx2crx and
// crx2rnx beside it (or another installation named by the settings): -hc leaves the
// observation file and its compact twin, -hdc restores the observations from the twin, every
// RINEX observation file made from the real captures comes back as the reference tools give
// it back, and each failure of a tool gives its text and exit status 4. No run leaves a
// temporary file.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names/ShownText.h"
#include "tests/support/DefinitionsFixture.h"
#include "tests/support/ElfCopies.h"
#include "tests/support/Files.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/InjectedFailures.h"
#include "tests/support/Processes.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RunLeftovers.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

constexpr const char *SourceName = "source.gps";

std::string Chopped(std::string_view line) {
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    return std::string(line);
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    return text;
}

// A number field as the reference expander prints it: the zero before the point of a value
// between -1 and 1 dropped, and the sign of a negative zero with it ("-0.000" -> ".000");
// right-aligned in the field. Any other text stays.
void AsExpanderPrints(std::string &line, std::size_t begin, std::size_t width) {
    if (begin >= line.size()) return;
    const std::size_t end = std::min(begin + width, line.size());
    const std::string field = line.substr(begin, end - begin);
    const std::size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) return;
    std::string_view value(field);
    value.remove_prefix(first);
    const bool negative = value.front() == '-';
    if (negative) value.remove_prefix(1);
    if (value.size() < 3 || value.substr(0, 2) != "0." ||
        value.substr(2).find_first_not_of("0123456789") != std::string_view::npos)
        return;
    const std::string_view digits = value.substr(2);
    const bool zero = digits.find_first_not_of('0') == std::string_view::npos;
    const std::string printed = std::string(negative && !zero ? "-" : "") + "." + std::string(digits);
    line.replace(begin, end - begin, std::string(field.size() - printed.size(), ' ') + printed);
}

int Number(const std::string &line, std::size_t begin, std::size_t width) {
    if (begin >= line.size()) return 0;
    try {
        return std::stoi(line.substr(begin, width));
    } catch (...) {
        return 0;
    }
}

// What crx2rnx(rnx2crx(file)) gives for a RINEX observation file the converter wrote, by the
// differences the reference tools are measured to make: line ends LF, no trailing blanks,
// and observation values and clock offsets between -1 and 1 without the zero before the
// point. Epoch records are walked by their counts so that only value fields change.
std::string AsTheReferenceRestores(std::string_view original) {
    std::vector<std::string> lines = Lines(original);
    std::size_t at = 0;
    int typesPerSatellite2 = 0;
    for (; at < lines.size(); ++at) {
        const std::string label = lines[at].size() > 60 ? Chopped(lines[at].substr(60)) : "";
        if (label == "# / TYPES OF OBSERV" && lines[at][5] != ' ') typesPerSatellite2 = Number(lines[at], 0, 6);
        if (label == "END OF HEADER") break;
    }
    const bool rinex3 = !lines.empty() && lines[0].size() > 5 && lines[0][5] == '3';
    for (++at; at < lines.size();) {
        std::string &epoch = lines[at++];
        const int flag = Number(epoch, rinex3 ? 31 : 28, 1);
        const int count = Number(epoch, rinex3 ? 32 : 29, 3);
        AsExpanderPrints(epoch, rinex3 ? 41 : 68, rinex3 ? 15 : 12);
        if (flag > 1) {
            at += static_cast<std::size_t>(count);  // special records, copied as text
            continue;
        }
        const int listLines = rinex3 ? 0 : (count + 11) / 12 - 1;
        at += static_cast<std::size_t>(std::max(listLines, 0));
        const int linesPerSatellite = rinex3 ? 1 : std::max((typesPerSatellite2 + 4) / 5, 1);
        for (int k = 0; k < count * linesPerSatellite && at < lines.size(); ++k, ++at)
            for (std::size_t field = rinex3 ? 3 : 0; field < lines[at].size(); field += 16)
                AsExpanderPrints(lines[at], field, 14);
    }
    for (std::string &line : lines) line = Chopped(line);
    return Joined(lines);
}

// A file's text with LF line ends.
std::string WithLf(std::string_view text) { return Joined(Lines(text)); }

std::vector<std::string> NamesIn(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Two epochs of other satellites and values than SmallRangeSource's, a week later: the
// observations of another compact file.
conversion::Bytes OtherRangeSource() {
    conversion::Bytes source;
    for (int epoch = 0; epoch < 2; ++epoch) {
        const double drift = epoch * 125.0;
        // clang-format off
        const std::vector<TestObservation> records{
            {.System = 0, .Prn = 7, .Signal = 0, .Pseudorange = 21000000.5 + drift, .Adr = -110000000.25 - drift,
             .Doppler = 812.5f},
            {.System = 0, .Prn = 19, .Signal = 0, .Pseudorange = 24000000.75 + drift, .Adr = -126000000.5 - drift,
             .Doppler = -1200.25f},
        };
        // clang-format on
        const conversion::Bytes frame =
            conversion::LongFrame(43, RangeBody(records),
                                  conversion::FrameTime{1835, 345600000u + static_cast<std::uint32_t>(epoch) * 1000u});
        source.insert(source.end(), frame.begin(), frame.end());
    }
    return source;
}

// A file the test made immutable (chattr +i), made removable again when the test is done with
// it, whatever the test's end.
class ImmutableFile {
public:
    // Empty Why: the file is immutable now; else why it could not be made so.
    explicit ImmutableFile(const std::string &path) : Path(path) {
        if (const int error = SetFlag(true); error != 0)
            Why = "the file system of " + path + " keeps no immutable files here: " + std::strerror(error);
    }
    ~ImmutableFile() {
        if (Why.empty()) SetFlag(false);
    }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;
    std::string Why;

private:
    int SetFlag(bool on) const {
        const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return errno;
        int flags = 0;
        int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
        if (error == 0) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
        }
        ::close(fd);
        return error;
    }
    std::string Path;
};

// A stand-in tool whose 100 KB result (its input's name, the last letter made letter) outgrows a
// file-size limit as ours does: it removes what it wrote, says so in its line and exits with 3.
void WriteToolPastTheFileSizeLimit(const std::string &folder, const std::string &name, char letter) {
    WriteFakeTool(folder, name,
                  "out=\"${2%?}" + std::string(1, letter) +
                      "\"\n"
                      "head -c 100000 /dev/zero > \"$out\" 2>/dev/null && exit 0\n"
                      "rm -f \"$out\"; echo \"" +
                      name + ": cannot write $out: File too large\" >&2; exit 3");
}

class HatanakaEndToEnd : public ProgramTest {
protected:
    // Header dates the same in every run.
    static constexpr const char *FixedTime = "MELVANE_FIXED_TIME=1700000000";
    ProgramRun Melvane(const std::vector<std::string> &args) {
        return RunIn(MELVANE4_BINARY, args, Work, -1, {FixedTime});
    }
    // A folder of its own under Work, holding a copy of a file.
    std::string FolderWith(const std::string &name, const fs::path &file, const std::string &as) {
        const std::string folder = Work + "/" + name;
        fs::create_directories(folder);
        fs::copy_file(file, folder + "/" + as, fs::copy_options::overwrite_existing);
        return folder;
    }
    std::string FolderWithSmallSource(const std::string &name) {
        const std::string folder = Work + "/" + name;
        fs::create_directories(folder);
        WriteBytesFile(folder + "/" + SourceName, SmallRangeSource());
        return folder;
    }
    // Nothing the run or its tool kept beside the outputs, nothing at all in the run's scratch
    // folder.
    static void ExpectNoTemporaryFile(const ProgramRun &run, const std::string &folder) {
        EXPECT_EQ(run.Leftovers, std::vector<std::string>{});
        EXPECT_EQ(RunLeftovers(folder), std::vector<std::string>{});
    }
    std::string ToolsFolder() {
        const std::string folder = Root + "/tools";
        fs::create_directories(folder);
        SetHatanakaToolsFolder(Root + "/config", folder);
        return folder;
    }
    // Waits up to a minute for a file to appear; no longer than the program, when given, runs.
    static bool Appears(const std::string &path, const StartedProgram *running = nullptr) {
        for (int i = 0; i < 6000; ++i) {
            if (fs::exists(path)) return true;
            if (running != nullptr && HasEnded(*running)) return fs::exists(path);
            ::usleep(10000);
        }
        return false;
    }
    // A folder under Work with a compact file (source.15D) that the run made from source, and
    // the observation file it was made from (source.15O).
    std::string CompactFileMadeFrom(const std::string &name, const conversion::Bytes &source) {
        const std::string folder = Work + "/" + name;
        fs::create_directories(folder);
        WriteBytesFile(folder + "/" + SourceName, source);
        const ProgramRun made = Melvane({folder + "/" + SourceName, "-batch", "-r3.02", "-hc"});
        EXPECT_EQ(made.Status, 0) << made;
        return folder;
    }
    // Lets user run the program here (root, too, saves the settings): the way to Work open to
    // all, the data and settings folders theirs.
    void OpenToUser(uid_t user) {
        for (const std::string &path : {Root, Work}) EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
        for (const std::string &folder : {Root + "/data", Root + "/config"}) {
            for (const auto &entry : fs::recursive_directory_iterator(folder))
                EXPECT_EQ(::lchown(entry.path().c_str(), user, user), 0);
            EXPECT_EQ(::chown(folder.c_str(), user, user), 0);
        }
    }
    // melvane4 with args, as user (root: as the test runs) with the given HOME.
    StartedProgram StartAs(uid_t user, const std::vector<std::string> &args, const std::string &home) {
        const std::vector<std::string> environment{FixedTime, "HOME=" + home};
        if (user == 0) return StartIn(MELVANE4_BINARY, args, "", -1, environment);
        std::vector<std::string> priv{"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                      "--clear-groups", MELVANE4_BINARY};
        priv.insert(priv.end(), args.begin(), args.end());
        return StartIn(SetprivProgram, priv, "", -1, environment);
    }
    ProgramRun RunAs(uid_t user, const std::vector<std::string> &args, const std::string &home) {
        ProgramRun run = FinishProgram(StartAs(user, args, home));
        EXPECT_NE(run.Status, -1) << run.Err;
        return run;
    }
    // Kills a decompression of compact outright (SIGKILL) while its tool runs (a stand-in that
    // writes part of its result and waits), then the stand-in: what the run kept beside its
    // destination stays, as after a crash. The run is user's, home a folder they may write.
    void KillADecompressionWhileItsToolRuns(const std::string &compact, uid_t user, const std::string &home) {
        OpenToUser(0);
        WriteFakeTool(ToolsFolder(), "crx2rnx",
                      "echo partial > \"${2%?}O\"; echo $$ > \"$HOME/tool-pid.tmp\"; "
                      "mv \"$HOME/tool-pid.tmp\" \"$HOME/tool-pid\"; exec sleep 60");
        OpenToUser(user);
        const StartedProgram started = StartAs(user, {compact, "-batch", "-r", "-hdc"}, home);
        const bool toolRuns = Appears(home + "/tool-pid", &started);
        const bool ended = HasEnded(started);
        ::kill(started.Pid, SIGKILL);
        const ProgramRun killed = FinishProgram(started);
        if (toolRuns) {
            ::kill(static_cast<pid_t>(std::stol(ReadFileText(home + "/tool-pid"))), SIGKILL);
            fs::remove(home + "/tool-pid");
        }
        ASSERT_TRUE(toolRuns) << (ended ? "the run ended before its tool started\n"
                                        : "the tool did not start within a minute\n")
                              << killed;
        EXPECT_EQ(killed.Status, -1) << killed;
    }
    // Why user cannot reach what lies in folder: the first folder on the way to it, itself
    // included, that they may not pass through, with its mode; empty when they can.
    static std::string Barred(uid_t user, const fs::path &folder) {
        if (user == 0) return {};
        fs::path at;
        for (const fs::path &part : fs::absolute(folder)) {
            at /= part;
            struct stat info {};
            if (::stat(at.c_str(), &info) != 0) return at.string() + " cannot be looked at: " + std::strerror(errno);
            const mode_t pass = info.st_uid == user ? S_IXUSR : info.st_gid == user ? S_IXGRP : S_IXOTH;
            if ((info.st_mode & pass) == 0) {
                char mode[8];
                std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
                return "user " + std::to_string(user) + " cannot pass through " + at.string() + " (mode " + mode + ")";
            }
        }
        return {};
    }
    // Our own crx2rnx for the runs from here, in the tools' folder the settings name (which
    // stay as they are, whoever has them now).
    void RealDecompressionTool() {
        const std::string tools = Root + "/tools";
        fs::remove(tools + "/crx2rnx");
        fs::create_symlink(CRX2RNX_BINARY, tools + "/crx2rnx");
    }

    static constexpr const char *SetprivProgram = "/usr/bin/setpriv";
    // Users with no name here, that own nothing of the test's but what it gives them.
    static constexpr uid_t User = 64123;
    static constexpr uid_t OtherUser = 64124;
    // Nothing else runs as this one: its limit of processes counts the test's runs alone.
    static constexpr uid_t LimitedUser = 64127;
};

// A stand-in tool that leaves a mark of its run in the programs' HOME (Root) and a result of
// its own.
constexpr const char *MarkingTool = "echo ran > \"$HOME/tool-ran\"; echo compact > \"${2%?}D\"";

TEST_F(HatanakaEndToEnd, CompressedTwinRestoresTheObservations) {
    // Our tools beside melvane4, and another installation with upper-case names.
    for (const bool otherInstallation : {false, true}) {
        SCOPED_TRACE(otherInstallation ? "RNX2CRX and CRX2RNX named by the settings" : "the tools beside melvane4");
        if (otherInstallation) {
            const std::string tools = ToolsFolder();
            fs::create_symlink(RNX2CRX_BINARY, tools + "/RNX2CRX");
            fs::create_symlink(CRX2RNX_BINARY, tools + "/CRX2RNX");
        }
        const std::string made = FolderWithSmallSource(otherInstallation ? "other" : "beside");
        const ProgramRun compress = Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"});
        EXPECT_EQ(compress.Status, 0) << compress;
        EXPECT_EQ(compress.Err, "");
        EXPECT_NE(compress.Out.find("\nsource.15O \n"), std::string::npos) << compress.Out;
        EXPECT_NE(compress.Out.find("\nsource.15D \nConversion Completed ! \n\n"), std::string::npos) << compress.Out;
        ExpectNoTemporaryFile(compress, made);
        const std::string observations = ReadFileText(made + "/source.15O");
        const std::string compact = ReadFileText(made + "/source.15D");
        ASSERT_NE(observations.find("END OF HEADER"), std::string::npos);
        EXPECT_EQ(compact.substr(0, 20), "3.0                 ");
        EXPECT_LT(compact.size(), observations.size());

        const std::string restored =
            FolderWith(otherInstallation ? "other-restored" : "beside-restored", made + "/source.15D", "source.15D");
        const ProgramRun decompress = Melvane({restored + "/source.15D", "-batch", "-r3.02", "-hdc"});
        EXPECT_EQ(decompress.Status, 0) << decompress;
        EXPECT_EQ(decompress.Err, "");
        EXPECT_EQ(decompress.Out, "\n\nThe output files are created in the following path:\n" + restored +
                                      "/\nsource.15O \nDeCompression Completed ! \n\n");
        EXPECT_EQ(NamesIn(restored), (std::vector<std::string>{"source.15D", "source.15O"}));
        ExpectNoTemporaryFile(decompress, restored);
        // Equal values; the known text differences of a round trip aside.
        EXPECT_EQ(WithLf(ReadFileText(restored + "/source.15O")), AsTheReferenceRestores(observations));
        EXPECT_NE(AsTheReferenceRestores(observations), WithLf(observations));  // the values below 1 do change
    }
}

// A decompression replaces no file but the one under the tool's own name for its result, which
// a destination that differs from it in letter case alone is.
TEST_F(HatanakaEndToEnd, OnlyTheToolsOwnNameInAnyLetterCaseIsReplaced) {
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-r3.01", "-hc"}).Status, 0);
    const std::string observations = AsTheReferenceRestores(ReadFileText(made + "/source.15O"));

    // site.15d restores as site.15o, which takes the destination's name site.15O; the tool works
    // in a folder of the run's, so a folder under its own name beside the compact file is
    // passed by and stays.
    const std::string free = FolderWith("free", made + "/source.15D", "site.15d");
    fs::create_directories(free + "/site.15o/inside");
    const ProgramRun renamed = Melvane({free + "/site.15d", "-batch", "-r3.01", "-hdc"});
    EXPECT_EQ(renamed.Status, 0) << renamed;
    EXPECT_EQ(NamesIn(free), (std::vector<std::string>{"site.15O", "site.15d", "site.15o"}));
    EXPECT_EQ(NamesIn(free + "/site.15o"), std::vector<std::string>{"inside"});
    EXPECT_EQ(WithLf(ReadFileText(free + "/site.15O")), observations);

    // The destination differs from the tool's name in letter case alone: it is the tool's own
    // name, and a file there is replaced as the tool would replace it.
    const std::string taken = FolderWith("taken", made + "/source.15D", "site.15d");
    test::WriteBytesFile(taken + "/site.15O", conversion::ToBytes("the user's own file\n"));
    const ProgramRun replaced = Melvane({taken + "/site.15d", "-batch", "-r3.01", "-hdc"});
    EXPECT_EQ(replaced.Status, 0) << replaced;
    EXPECT_EQ(replaced.Err, "");
    EXPECT_EQ(WithLf(ReadFileText(taken + "/site.15O")), observations);
    EXPECT_EQ(NamesIn(taken), (std::vector<std::string>{"site.15O", "site.15d"}));
    ExpectNoTemporaryFile(replaced, taken);

    // site.crx restores as site.rnx, and the run proposes site.00O: a name of its own, whose
    // file stays, and the start is refused before the tool runs.
    const std::string other = FolderWith("other", made + "/source.15D", "site.crx");
    test::WriteBytesFile(other + "/site.00O", conversion::ToBytes("the user's own file\n"));
    const ProgramRun refused = Melvane({other + "/site.crx", "-batch", "-r3.01", "-hdc"});
    EXPECT_EQ(refused.Status, 3) << refused;
    EXPECT_EQ(refused.Err, "Error opening " + other +
                               "/site.00O\nThe file exists: a decompression replaces no file but " + other +
                               "/site.rnx\n");
    EXPECT_EQ(refused.Out, "\n\n");  // nothing made under the name announced
    EXPECT_EQ(ReadFileText(other + "/site.00O"), "the user's own file\n");
    EXPECT_EQ(NamesIn(other), (std::vector<std::string>{"site.00O", "site.crx"}));
    ExpectNoTemporaryFile(refused, other);
}

// A second decompression of a compact file with a lower-case name (low.13d: the tool's result
// low.13o, the destination low.13O) replaces what the first one restored.
TEST_F(HatanakaEndToEnd, ASecondDecompressionReplacesTheFirstOnesResult) {
    const std::string made = CompactFileMadeFrom("made", SmallRangeSource());
    const std::string observations = AsTheReferenceRestores(ReadFileText(made + "/source.15O"));
    const std::string folder = FolderWith("low", made + "/source.15D", "low.13d");
    for (const int round : {1, 2}) {
        SCOPED_TRACE("run " + std::to_string(round));
        // Changed since, so that what the second run leaves shows it was restored anew.
        if (round == 2) test::WriteBytesFile(folder + "/low.13O", conversion::ToBytes("changed since\n"));
        const ProgramRun run = Melvane({folder + "/low.13d", "-batch", "-r", "-hdc"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"low.13O", "low.13d"}));
        EXPECT_EQ(WithLf(ReadFileText(folder + "/low.13O")), observations);
        ExpectNoTemporaryFile(run, folder);
    }
}

TEST_F(HatanakaEndToEnd, EachFailureOfAToolHasItsTextAndStatusFour) {
    const std::string tools = ToolsFolder();
    const std::string made = FolderWithSmallSource("made");
    const std::string compactSource = made + "/twin.15D";
    test::WriteBytesFile(compactSource, conversion::ToBytes("not really compact\n"));
    const std::string failed = "Input File is not in correct format please check and try agian";
    struct Case {
        const char *Name;
        const char *Switch;
        const char *Script;  // empty: no tool
        std::string Err;     // stderr ends with it
        std::string Out;     // no file made is announced
    } cases[] = {
        {"compression, no tool", "-hc", "", "Hatanaka tool not found: " + tools + "/rnx2crx\n", "\n\n"},
        {"compression, tool fails", "-hc", "echo 'rnx2crx: broken' >&2; exit 3",
         "rnx2crx: broken\nHatanaka tool failed with exit status 3: " + tools + "/rnx2crx\n", "\n\n"},
        {"compression, no result", "-hc", "exit 0", "Hatanaka tool left no result file: " + made + "/source.15D\n",
         "\n\n"},
        {"compression, tool killed", "-hc", "kill -KILL $$",
         "Hatanaka tool ended by signal 9 (Killed): " + tools + "/rnx2crx\n", "\n\n"},
        {"decompression, no tool", "-hdc", "", "Hatanaka tool not found: " + tools + "/crx2rnx\n", "\n\n"},
        {"decompression, tool killed", "-hdc", "kill -KILL $$",
         "Hatanaka tool ended by signal 9 (Killed): " + tools + "/crx2rnx\n", "\n\n"},
        {"decompression, tool fails", "-hdc", "exit 1",
         "Hatanaka tool failed with exit status 1: " + tools + "/crx2rnx\n", "\n\n" + failed},
        {"decompression, no result", "-hdc", "exit 0", "Hatanaka tool left no result file: " + made + "/twin.15O\n",
         "\n\n"},
        // A result past the file-size limit, as the tools say it (status 3): the tool's line, then
        // the run's of the file the user named.
        {"compression, result too large", "-hc", "echo \"rnx2crx: cannot write ${2%?}D: File too large\" >&2; exit 3",
         "rnx2crx: cannot write " + made + "/source.15D: File too large\nError writing " + made +
             "/source.15D: File too large\n",
         "\n\n"},
        {"decompression, result too large", "-hdc",
         "echo \"crx2rnx: cannot write ${2%?}O: File too large\" >&2; exit 3",
         "crx2rnx: cannot write " + made + "/twin.15O: File too large\nError writing " + made +
             "/twin.15O: File too large\n",
         "\n\n"},
        // Only a line that names the tool's result says so.
        {"decompression, another file too large", "-hdc",
         "echo \"crx2rnx: cannot write $HOME/other.15O: File too large\" >&2; exit 3",
         "crx2rnx: cannot write " + Root +
             "/other.15O: File too large\nHatanaka tool failed with exit status 3: " + tools + "/crx2rnx\n",
         "\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const bool compression = std::string(c.Switch) == "-hc";
        const char *tool = compression ? "rnx2crx" : "crx2rnx";
        fs::remove(tools + "/" + tool);
        if (*c.Script != '\0') WriteFakeTool(tools, tool, c.Script);
        const ProgramRun run =
            Melvane({compression ? made + "/" + SourceName : compactSource, "-batch", "-r3.02", c.Switch});
        EXPECT_EQ(run.Status, 4) << run;
        EXPECT_TRUE(EndsWith(run.Err, c.Err)) << run.Err;
        if (compression) {
            // The outputs take their names together with the compact file or not at all.
            EXPECT_FALSE(fs::exists(made + "/source.15O"));
            EXPECT_FALSE(fs::exists(made + "/source.15N"));
        }
        EXPECT_EQ(run.Out, c.Out);
        EXPECT_FALSE(fs::exists(made + "/source.15D"));
        EXPECT_FALSE(fs::exists(made + "/twin.15O"));
        ExpectNoTemporaryFile(run, made);
    }
}

// -hdc of a compact file whose name is long, up to a file name's 255 bytes: the restored file
// takes its name, whatever the length of the tool's process id, and nothing of the run or the
// tool is left beside it.
TEST_F(HatanakaEndToEnd, CompactFilesWithLongNamesAreRestored) {
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"}).Status, 0);
    const std::string observations = AsTheReferenceRestores(ReadFileText(made + "/source.15O"));
    for (const std::size_t length : {240u, 246u, 250u, 255u}) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const std::string stem(length - 4, 'n');
        const std::string restored = FolderWith("long-" + std::to_string(length), made + "/source.15D", stem + ".15D");
        const ProgramRun run = Melvane({restored + "/" + stem + ".15D", "-batch", "-r3.02", "-hdc"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(run.Out, "\n\nThe output files are created in the following path:\n" + restored + "/\n" + stem +
                               ".15O \nDeCompression Completed ! \n\n");
        EXPECT_EQ(NamesIn(restored), (std::vector<std::string>{stem + ".15D", stem + ".15O"}));
        EXPECT_EQ(WithLf(ReadFileText(restored + "/" + stem + ".15O")), observations);
        ExpectNoTemporaryFile(run, restored);
    }
}

// A compact file named through a relative link is the file the link leads to from where it
// is, whatever folder the run's tool works in: beside the destination, or, where the destination
// is the user's own link into another folder, there. Read from that folder, the link's target
// would be another file (there a compact file of other observations), or none.
TEST_F(HatanakaEndToEnd, ACompactFileNamedThroughARelativeLinkIsTheFileRestored) {
    const std::string real = CompactFileMadeFrom("real", SmallRangeSource());
    const std::string other = CompactFileMadeFrom("other", OtherRangeSource());
    const std::string observations = AsTheReferenceRestores(ReadFileText(real + "/source.15O"));
    ASSERT_NE(AsTheReferenceRestores(ReadFileText(other + "/source.15O")), observations);
    struct Case {
        const char *Name;
        // Under a folder of the case's: a link and its target, and what else is there.
        std::vector<std::pair<std::string, std::string>> Links;  // name, relative target
        std::vector<std::pair<std::string, std::string>> Files;  // name, the compact file it copies
        const char *Compact;                                     // the name the run is given
        const char *Restored;                                    // where the result lands
    };
    const std::vector<Case> cases{
        {"a link beside its target", {{"x.13D", "real.13D"}}, {{"real.13D", real}}, "x.13D", "x.13O"},
        {"the destination a link into another folder",
         {{"a/x.13D", "../data/real.13D"}, {"a/x.13O", "../b/x.13O"}},
         {{"data/real.13D", real}, {"b/data/real.13D", other}},
         "a/x.13D",
         "b/x.13O"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string top = Work + "/case-" + std::to_string(Runs);
        for (const auto &[name, from] : c.Files) {
            fs::create_directories(fs::path(top + "/" + name).parent_path());
            fs::copy_file(from + "/source.15D", top + "/" + name);
        }
        for (const auto &[name, target] : c.Links) {
            fs::create_directories(fs::path(top + "/" + name).parent_path());
            fs::create_symlink(target, top + "/" + name);
        }
        const std::string restored = top + "/" + c.Restored;
        const ProgramRun run = Melvane({top + "/" + c.Compact, "-batch", "-r", "-hdc"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(fs::is_regular_file(restored) ? WithLf(ReadFileText(restored)) : "no file at " + restored,
                  observations);
        // The user's links stay links, and nothing of the run is left where it worked.
        for (const auto &[name, target] : c.Links) {
            EXPECT_TRUE(fs::is_symlink(top + "/" + name)) << name;
        }
        ExpectNoTemporaryFile(run, fs::path(restored).parent_path().string());
        EXPECT_EQ(RunLeftovers(fs::path(top + "/" + c.Compact).parent_path()), std::vector<std::string>{});
    }
}

// A compact file that is not one gets the line that its format is wrong, after the tool's own
// line; status 4, and nothing is left. (A tool that fails for a reason of the file system, its
// status 3, gets no such line: AToolThatOutgrowsTheFileSizeLimitFailsAndLeavesNothing.)
TEST_F(HatanakaEndToEnd, OnlyAnInputTheToolRefusesIsSaidToBeInTheWrongFormat) {
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"}).Status, 0);
    const std::string tool = fs::path(CRX2RNX_BINARY).lexically_normal().string();
    const std::string formatText = "Input File is not in correct format please check and try agian";
    struct Case {
        const char *Name;
        bool Compact;     // else a file that is no Compact RINEX
        std::string Err;  // stderr ends with it
        int ToolStatus;
    } cases[] = {
        {"no Compact RINEX", false,
         "not a Compact RINEX file: the first line must be CRINEX VERS / TYPE of version 1.0 or 3.0\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = Work + "/case-" + std::to_string(Runs);
        fs::create_directories(folder);
        if (c.Compact)
            fs::copy_file(made + "/source.15D", folder + "/site.15d");
        else
            test::WriteBytesFile(folder + "/site.15d", conversion::ToBytes("not really compact\n"));
        const std::vector<std::string> before = NamesIn(folder);
        const ProgramRun run = Melvane({folder + "/site.15d", "-batch", "-r3.02", "-hdc"});
        EXPECT_EQ(run.Status, 4) << run;
        const std::string failed =
            "Hatanaka tool failed with exit status " + std::to_string(c.ToolStatus) + ": " + tool + "\n";
        ASSERT_TRUE(EndsWith(run.Err, failed)) << run.Err;
        EXPECT_TRUE(EndsWith(run.Err.substr(0, run.Err.size() - failed.size()), c.Err)) << run.Err;
        EXPECT_EQ(run.Out, c.ToolStatus == 1 ? "\n\n" + formatText : "\n\n");
        EXPECT_EQ(NamesIn(folder), before);
        ExpectNoTemporaryFile(run, folder);
    }
}

// Whether a sanitizer runs the program: its shadow memory does not live under a small address
// space, and its own threads meet the limit of processes.
constexpr bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A user at the limit of processes (prlimit --nproc, as a user of the test's own whom nothing else
// runs as): the thread that reads the tool's errors cannot start, or with one process more the
// tool itself. The run says which, with status 6 as for the memory, and nothing is made, beside
// the outputs or anywhere, and no tool is left running; with one more, the run does its work.
TEST_F(HatanakaEndToEnd, AUserAtTheLimitOfProcessesIsToldAndNothingIsMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "the limit binds a user of the test's own, whom only root can run as";
    if (Sanitized()) GTEST_SKIP() << "a sanitizer's own threads meet the limit";
    const std::string folder = FolderWithSmallSource("limited");
    ASSERT_EQ(Melvane({folder + "/" + SourceName, "-batch", "-r3.02", "-hc"}).Status, 0);
    fs::remove(folder + "/source.15O");
    const std::string compact = ReadFileText(folder + "/source.15D");
    OpenToUser(LimitedUser);
    ASSERT_EQ(::chown(folder.c_str(), LimitedUser, LimitedUser), 0);
    const std::string home = Root + "/home";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), LimitedUser, LimitedUser), 0);
    const std::string tools = fs::path(MELVANE4_BINARY).parent_path().string();
    const std::string thread =
        "Cannot start a thread: too many processes (Resource temporarily unavailable): the run stopped\n";
    struct Case {
        const char *Option, *Input;
        std::string Made;  // the output the run makes when it may
        int Processes;
        std::string Said;  // the end of stderr; empty: the run does its work
    } cases[] = {
        {"-hc", SourceName, "source.15D", 1, thread},
        {"-hc", SourceName, "source.15D", 2,
         "Cannot start the Hatanaka tool " + tools +
             "/rnx2crx: too many processes (Resource temporarily unavailable): the run stopped\n"},
        {"-hc", SourceName, "source.15D", 3, ""},
        {"-hdc", "source.15D", "source.15O", 1, thread},
        {"-hdc", "source.15D", "source.15O", 2,
         "Cannot start the Hatanaka tool " + tools +
             "/crx2rnx: too many processes (Resource temporarily unavailable): the run stopped\n"},
        {"-hdc", "source.15D", "source.15O", 3, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Option) + ", " + std::to_string(c.Processes) + " processes");
        for (const std::string &name : NamesIn(folder))
            if (name != SourceName && name != "source.15D") fs::remove_all(folder + "/" + name);
        test::WriteBytesFile(folder + "/source.15D", conversion::ToBytes(compact));
        for (const std::string &name : NamesIn(folder))
            ASSERT_EQ(::chown((folder + "/" + name).c_str(), LimitedUser, LimitedUser), 0);
        const std::vector<std::string> before = NamesIn(folder);
        const std::vector<std::string> args{"--reuid=" + std::to_string(LimitedUser),
                                            "--regid=" + std::to_string(LimitedUser),
                                            "--clear-groups",
                                            "/usr/bin/prlimit",
                                            "--nproc=" + std::to_string(c.Processes),
                                            MELVANE4_BINARY,
                                            folder + "/" + c.Input,
                                            "-batch",
                                            "-r3.02",
                                            c.Option};
        const ProgramRun run = FinishProgram(StartIn(SetprivProgram, args, "", -1, {FixedTime, "HOME=" + home}));
        if (c.Said.empty()) {
            EXPECT_EQ(run.Status, 0) << run;
            EXPECT_TRUE(fs::exists(folder + "/" + c.Made));
            continue;
        }
        EXPECT_EQ(run.Status, 6) << run;
        EXPECT_TRUE(EndsWith(run.Err, c.Said)) << run.Err;
        EXPECT_EQ(NamesIn(folder), before);
        EXPECT_EQ(ReadFileText(folder + "/source.15D"), compact);
        EXPECT_TRUE(run.Leftovers.empty());
    }
}

// Memory that runs out anywhere in a run with a tool (an address space limited at every size at
// which the program starts at all), a thread's stack or the tool's start too: the run either does
// its work or ends with the line of a run out of memory and status 6, never by an abort; nothing is
// made, and the tool it started is not left running.
TEST_F(HatanakaEndToEnd, MemoryThatRunsOutStopsARunWithAToolAndLeavesNothing) {
    if (Sanitized()) GTEST_SKIP() << "a sanitizer's shadow memory does not live under a small address space";
    const std::string pids = Root + "/tool-pids";
    const std::string tools = ToolsFolder();
    // Our own tools, each run said first.
    for (const char *tool : {"rnx2crx", "crx2rnx"})
        WriteFakeTool(tools, tool,
                      std::string("echo $$ >> '") + pids + "'; exec '" +
                          (std::string(tool) == "rnx2crx" ? RNX2CRX_BINARY : CRX2RNX_BINARY) + "' \"$@\"");
    const std::string folder = FolderWithSmallSource("memory");
    ASSERT_EQ(Melvane({folder + "/" + SourceName, "-batch", "-r3.02", "-hc"}).Status, 0);
    fs::remove(folder + "/source.15O");
    const std::string compact = ReadFileText(folder + "/source.15D");
    const auto limited = [&](int kilobytes, const std::vector<std::string> &args) {
        std::vector<std::string> shell{"-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"",
                                       MELVANE4_BINARY};
        shell.insert(shell.end(), args.begin(), args.end());
        // A program that cannot even be loaded ends by a signal: no status to expect.
        return test::RunProgram("/bin/sh", shell, Root, Work, ++Runs, -1, {FixedTime});
    };
    for (const char *option : {"-hc", "-hdc"}) {
        int stopped = 0, done = 0;
        for (int kilobytes = 4000; kilobytes <= 40000; kilobytes += 1000) {
            SCOPED_TRACE(std::string(option) + ", " + std::to_string(kilobytes) + " KB");
            if (limited(kilobytes, {"-h"}).Status != 0) continue;
            for (const std::string &name : NamesIn(folder))
                if (name != SourceName && name != "source.15D") fs::remove_all(folder + "/" + name);
            test::WriteBytesFile(folder + "/source.15D", conversion::ToBytes(compact));
            fs::remove(pids);
            const std::vector<std::string> before = NamesIn(folder);
            const std::string input = folder + (std::string(option) == "-hc" ? "/source.gps" : "/source.15D");
            const ProgramRun run = limited(kilobytes, {input, "-batch", "-r3.02", option});
            for (std::string left = ReadFileText(pids); !left.empty();) {
                const std::size_t end = left.find('\n');
                const pid_t pid = static_cast<pid_t>(std::stol(left.substr(0, end)));
                left.erase(0, end == std::string::npos ? left.size() : end + 1);
                EXPECT_FALSE(StillRuns(pid)) << "a tool goes on after the run";
            }
            EXPECT_EQ(run.Err.find("terminate"), std::string::npos) << run.Err;
            if (run.Status == 0) {
                ++done;
                continue;
            }
            ++stopped;
            EXPECT_EQ(run.Status, 6) << run;
            EXPECT_TRUE(EndsWith(run.Err, "Out of memory: the run stopped\n")) << run.Err;
            EXPECT_EQ(NamesIn(folder), before);
            EXPECT_EQ(ReadFileText(folder + "/source.15D"), compact);
            EXPECT_TRUE(run.Leftovers.empty());
        }
        EXPECT_GT(stopped, 0) << option << ": no limit stopped a run";
        EXPECT_GT(done, 0) << option << ": no limit let a run do its work";
    }
}

// A decompression under a limit of descriptors (`ulimit -n`, at every size up to the one at which
// the run does its work), in a fresh data folder, either does its work or ends, and leaves
// nothing of its own: where its
// tool cannot start for want of descriptors ("Hatanaka tool cannot run: PATH: Too many open
// files", status 4) its tool's folder, with the compact file linked in, goes too. The next run
// under the same limit ends as the first did.
TEST_F(HatanakaEndToEnd, ADecompressionShortOfDescriptorsLeavesNothing) {
    // The sanitizers' runtime opens files of its own (the memory maps its checks read) and fails
    // at such limits before the program does.
    if (Sanitized()) GTEST_SKIP() << "a sanitizer's own runtime meets the limit of descriptors";
    const std::string folder = CompactFileMadeFrom("descriptors", SmallRangeSource());
    fs::remove(folder + "/source.15O");
    fs::remove(folder + "/" + SourceName);
    const std::vector<std::string> before = NamesIn(folder);
    const std::string compact = folder + "/source.15D";
    const std::string cannotRun = "Hatanaka tool cannot run: " + fs::path(MELVANE4_BINARY).parent_path().string() +
                                  "/crx2rnx: " + std::strerror(EMFILE) + "\n";
    // Each run seeds its data folder afresh: tables of an earlier run are no part of it.
    const auto limited = [&](int descriptors) {
        const std::string data = Root + "/fresh-data";
        fs::remove_all(data);
        return test::RunProgram("/bin/sh",
                                {"-c", "ulimit -n " + std::to_string(descriptors) + " && exec \"$0\" \"$@\"",
                                 MELVANE4_BINARY, compact, "-batch", "-r3.02", "-hdc"},
                                Root, Work, ++Runs, -1, {FixedTime, "MELVANE_DATA_DIR=" + data});
    };
    int toolKept = 0;
    bool done = false;
    for (int descriptors = 4; descriptors <= 64 && !done; ++descriptors) {
        SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
        const ProgramRun first = limited(descriptors);
        EXPECT_NE(first.Status, -1) << first;
        if (first.Status == 0) {
            done = true;
            EXPECT_TRUE(fs::exists(folder + "/source.15O"));
            continue;
        }
        EXPECT_EQ(NamesIn(folder), before);
        ExpectNoTemporaryFile(first, folder);
        if (EndsWith(first.Err, cannotRun)) {
            ++toolKept;
            EXPECT_EQ(first.Status, 4) << first;
        }
        const ProgramRun second = limited(descriptors);
        EXPECT_EQ(second.Status, first.Status) << second;
        EXPECT_EQ(second.Err, first.Err);
        EXPECT_EQ(NamesIn(folder), before);
        ExpectNoTemporaryFile(second, folder);
    }
    EXPECT_GT(toolKept, 0) << "no limit kept the tool from starting";
    EXPECT_TRUE(done) << "no limit let the run do its work";
}

// A run whose observation file could not be written whole (the disk full: here a limit on the
// size of the files the program writes) runs no tool on what is there, and so leaves no
// compact file.
TEST_F(HatanakaEndToEnd, NoToolRunsAfterAWriteError) {
    WriteFakeTool(ToolsFolder(), "rnx2crx", MarkingTool);
    const std::string made = FolderWithSmallSource("made");
    // The data folder is seeded first, while files may still grow.
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-a"}).Status, 0);

    const ProgramRun run = [&] {
        const FileSizeLimit limit(600);
        return Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"});
    }();

    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_NE(run.Err.find("File too large"), std::string::npos) << run.Err;
    EXPECT_FALSE(fs::exists(Root + "/tool-ran"));
    EXPECT_FALSE(fs::exists(made + "/source.15D"));
    ExpectNoTemporaryFile(run, made);
}

// A tool whose result outgrows the file-size limit (`ulimit -f`) fails as on a full disk: it
// gets the limit's signal ignored, as the program has it, so its write fails and it removes what
// it made (ended by the signal, it would leave its own files beside the source). The tool says
// which file it could not write and why (its status 3), the run names the file the user asked
// for ("Error writing NAME: File too large"), status 4, and nothing is left beside the source.
TEST_F(HatanakaEndToEnd, AToolThatOutgrowsTheFileSizeLimitFailsAndLeavesNothing) {
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"}).Status, 0);
    const std::string restored = Work + "/restored";
    fs::create_directories(restored);
    fs::copy_file(made + "/source.15D", restored + "/source.15D");
    const ProgramRun run = RunIn("/bin/sh",
                                 {"-c", "ulimit -f 1; exec \"$0\" \"$@\"", MELVANE4_BINARY, restored + "/source.15D",
                                  "-batch", "-r3.02", "-hdc"},
                                 Work, -1, {FixedTime});
    EXPECT_EQ(run.Status, 4) << run;
    // A write that failed is no fault of the file's format.
    EXPECT_EQ(run.Out.find("not in correct format"), std::string::npos) << run;
    EXPECT_EQ(NamesIn(restored), std::vector<std::string>{"source.15D"});
    ExpectNoTemporaryFile(run, restored);
    EXPECT_EQ(run.Err, "crx2rnx: cannot write " + restored + "/source.15O: File too large\n" + "Error writing " +
                           restored + "/source.15O: File too large\n");
}

// A decompression under a file-size limit that its result outgrows (`ulimit -f 2`), with a tool
// that fails there as ours does (status 3, its line naming its result and the reason): the run
// says which file the user named could not be written, status 4, an older file of that name
// stays as it was and nothing new is left.
TEST_F(HatanakaEndToEnd, ADecompressionPastTheFileSizeLimitNamesTheDestinationAndLeavesNothingNew) {
    WriteToolPastTheFileSizeLimit(ToolsFolder(), "crx2rnx", 'O');
    // The data folder is seeded first, while files may still grow.
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-a"}).Status, 0);
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older oea.12O there" : "no oea.12O yet");
        const std::string folder = Work + (older ? "/older" : "/new");
        fs::create_directories(folder);
        test::WriteBytesFile(folder + "/oea.12D", conversion::ToBytes("compact\n"));
        if (older) test::WriteBytesFile(folder + "/oea.12O", conversion::ToBytes("older\n"));
        const std::vector<std::string> before = NamesIn(folder);
        const ProgramRun run = RunIn(
            "/bin/sh",
            {"-c", "ulimit -f 2; exec \"$0\" \"$@\"", MELVANE4_BINARY, folder + "/oea.12D", "-batch", "-r3.02", "-hdc"},
            Work, -1, {FixedTime});
        EXPECT_EQ(run.Status, 4) << run;
        EXPECT_EQ(run.Err, "crx2rnx: cannot write " + folder + "/oea.12O: File too large\n" + "Error writing " +
                               folder + "/oea.12O: File too large\n");
        EXPECT_EQ(run.Out, "\n\n");
        EXPECT_EQ(NamesIn(folder), before);
        if (older) {
            EXPECT_EQ(ReadFileText(folder + "/oea.12O"), "older\n");
        }
        ExpectNoTemporaryFile(run, folder);
    }
}

// The tool's standard error reaches the run's whole where the disk of the destination is full:
// the tool's own line (ours says which file it could not write and why) before the run's, and
// it names the destination as the user named it, not the file in the run's folder. Nothing new
// is left there. A tmpfs of its own, in a mount namespace of the run's, is the full disk: it
// goes with the run however the run ends.
TEST_F(HatanakaEndToEnd, OnAFullDiskTheToolsOwnLineNamesTheDestination) {
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "/usr/bin/unshare is not installed";
    const std::string made = CompactFileMadeFrom("made", SmallRangeSource());
    const std::string full = Work + "/full";
    fs::create_directories(full);
    const std::string script =
        "mount -t tmpfs -o size=64k melvane-full \"$1\" || exit 1\n"
        ": > \"$2/mounted\"\n"
        "cp \"$3\" \"$1/x.13D\" || exit 1\n"
        "head -c 1048576 /dev/zero > \"$1/filler\" 2>/dev/null\n"
        "ls -A \"$1\" > \"$2/before\"\n"
        "\"$4\" \"$1/x.13D\" -batch -r -hdc\n"
        "status=$?\n"
        "ls -A \"$1\" > \"$2/after\"\n"
        "exit $status\n";
    const ProgramRun run = RunIn(
        "/usr/bin/unshare", {"-m", "/bin/sh", "-c", script, "sh", full, Root, made + "/source.15D", MELVANE4_BINARY});
    if (!fs::exists(Root + "/mounted"))
        GTEST_SKIP() << "no tmpfs can be mounted here in a mount namespace of its own: " << run.Err;
    EXPECT_TRUE(fs::is_empty(full)) << "the tmpfs is still mounted";
    const std::string before = ReadFileText(Root + "/before");
    ASSERT_EQ(before, "filler\nx.13D\n");
    EXPECT_EQ(run.Status, 4) << run;
    const std::string tool = fs::path(CRX2RNX_BINARY).lexically_normal().string();
    EXPECT_TRUE(EndsWith(run.Err, "crx2rnx: cannot write " + full + "/x.13O: " + std::strerror(ENOSPC) +
                                      "\nHatanaka tool failed with exit status 3: " + tool + "\n"))
        << run.Err;
    EXPECT_FALSE(Contains(run.Err, ".x.13O.tool")) << run.Err;
    // A disk that is full is no fault of the file's format.
    EXPECT_FALSE(Contains(run.Out, "not in correct format")) << run;
    EXPECT_EQ(ReadFileText(Root + "/after"), before);
}

// A tool that says more than the file-size limit lets a file hold: its standard error is not cut
// by the limit, and every line it wrote reaches the run's whole, then its last line, that its
// result outgrew the limit, and the run's line for the destination. The run's own standard error
// is a pipe, out of the limit's reach.
TEST_F(HatanakaEndToEnd, EveryLineOfTheToolReachesTheRunPastTheFileSizeLimit) {
    constexpr int Said = 150;
    const auto said = [](int n) { return "crx2rnx: remark " + std::to_string(n) + " of many on what the file holds"; };
    WriteFakeTool(ToolsFolder(), "crx2rnx",
                  "n=1\n"
                  "while [ $n -le " +
                      std::to_string(Said) +
                      " ]; do echo \"crx2rnx: remark $n of many on what the file holds\" >&2; n=$((n + 1)); done\n"
                      "echo \"crx2rnx: cannot write ${2%?}O: File too large\" >&2; exit 3");
    // The data folder is seeded first, while files may still grow.
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-a"}).Status, 0);
    const std::string folder = Work + "/limited";
    fs::create_directories(folder);
    test::WriteBytesFile(folder + "/oea.12D", conversion::ToBytes("compact\n"));
    // 1024 bytes: a few of the tool's lines.
    const ProgramRun run =
        RunIn("/bin/bash",
              {"-c", "set -o pipefail; { (ulimit -f 1; exec \"$0\" \"$@\" 2>&1 >&3 3>&-) | cat >&2; } 3>&1",
               MELVANE4_BINARY, folder + "/oea.12D", "-batch", "-r", "-hdc"},
              Work, -1, {FixedTime});
    EXPECT_EQ(run.Status, 4) << run;
    ASSERT_GT(Said * said(Said).size(), 4 * 1024u);
    const std::vector<std::string> lines = Lines(run.Err);
    // Which of the tool's lines did not arrive once, whole.
    std::vector<int> notWhole;
    for (int n = 1; n <= Said; ++n)
        if (std::count(lines.begin(), lines.end(), said(n)) != 1) notWhole.push_back(n);
    EXPECT_EQ(notWhole, std::vector<int>{});
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(), [](const std::string &line) { return Contains(line, "remark"); }),
        Said)
        << "a line of the tool's cut short";
    EXPECT_TRUE(EndsWith(run.Err, said(Said) + "\ncrx2rnx: cannot write " + folder +
                                      "/oea.12O: File too large\nError writing " + folder +
                                      "/oea.12O: File too large\n"))
        << run.Err;
    EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"oea.12D"});
    ExpectNoTemporaryFile(run, folder);
}

// A tool's line that names the file it was given or the result it makes names the file the
// user named: the compact file, the observation file or the destination, never the run's copy
// in its folder.
TEST_F(HatanakaEndToEnd, TheToolsLinesNameTheFilesTheUserNamed) {
    const std::string tools = ToolsFolder();
    const std::string made = FolderWithSmallSource("made");
    const std::string compact = made + "/twin.15D";
    test::WriteBytesFile(compact, conversion::ToBytes("compact\n"));
    struct Case {
        const char *Name;
        const char *Switch;
        const char *Tool;
        const char *Line;  // the tool's line, with $2 the file it was given
        int ToolStatus;
        std::string Said;  // the line the run passes on
    } cases[] = {
        {"decompression, the compact file", "-hdc", "crx2rnx", "crx2rnx: $2: the file seems truncated", 1,
         "crx2rnx: " + compact + ": the file seems truncated"},
        {"decompression, its result", "-hdc", "crx2rnx", "crx2rnx: cannot write ${2%?}O: Permission denied", 3,
         "crx2rnx: cannot write " + made + "/twin.15O: Permission denied"},
        {"compression, the observation file", "-hc", "rnx2crx", "rnx2crx: $2: the file seems truncated", 1,
         "rnx2crx: " + made + "/source.15O: the file seems truncated"},
        {"compression, its result", "-hc", "rnx2crx", "rnx2crx: cannot write ${2%?}D: Permission denied", 3,
         "rnx2crx: cannot write " + made + "/source.15D: Permission denied"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const bool compression = std::string(c.Switch) == "-hc";
        WriteFakeTool(tools, c.Tool, "echo \"" + std::string(c.Line) + "\" >&2; exit " + std::to_string(c.ToolStatus));
        const ProgramRun run = Melvane({compression ? made + "/" + SourceName : compact, "-batch", "-r3.02", c.Switch});
        EXPECT_EQ(run.Status, 4) << run;
        EXPECT_TRUE(EndsWith(run.Err, c.Said + "\nHatanaka tool failed with exit status " +
                                          std::to_string(c.ToolStatus) + ": " + tools + "/" + c.Tool + "\n"))
            << run.Err;
        EXPECT_FALSE(Contains(run.Err, ".tool/")) << run.Err;
        ExpectNoTemporaryFile(run, made);
    }
}

// Bytes of a file, or of a tool's line, are never a command to the user's terminal: a field of
// a compact file that sets the terminal's title and clears the screen, quoted by the real tool,
// and a tool that writes control bytes and invalid UTF-8 itself, naming a compact file whose
// name holds a line feed, reach standard error as shown text, one line for each of the tool's,
// the files named as the user named them.
TEST_F(HatanakaEndToEnd, ControlBytesFromAFileOrAToolReachTheConsoleShown) {
    const std::string made = CompactFileMadeFrom("made", SmallRangeSource());
    const std::string payload = "\x1b]0;TITLE\x07\x1b[2J";
    const std::string payloadShown = "\\x1b]0;TITLE\\x07\\x1b[2J";
    // The first field of the first observation line after the first epoch line holds the payload.
    std::vector<std::string> lines = Lines(ReadFileText(made + "/source.15D"));
    bool placed = false;
    for (std::size_t i = 0; i + 1 < lines.size() && !placed; ++i) {
        if (lines[i].empty() || lines[i][0] != '>') continue;
        std::string &data = lines[i + 1];
        const std::size_t blank = data.find(' ');
        data = payload + (blank == std::string::npos ? std::string() : data.substr(blank));
        placed = true;
    }
    ASSERT_TRUE(placed) << "no epoch line in the compact file";
    const std::string crafted = Work + "/crafted";
    fs::create_directories(crafted);
    const std::string compact = crafted + "/x.15D";
    test::WriteBytesFile(compact, conversion::ToBytes(Joined(lines)));

    const std::string tools = ToolsFolder();
    const std::string named = Work + "/named";
    fs::create_directories(named);
    const std::string twoLines = named + "/two\nlines.15D";
    fs::copy_file(made + "/source.15D", twoLines);
    const std::string craftedTwoLines = named + "/three\nlines.15D";
    fs::copy_file(compact, craftedTwoLines);
    struct Case {
        const char *Name;
        std::string Compact;
        const char *Script;             // empty: the real tool
        std::vector<std::string> Said;  // among the lines on standard error
    } cases[] = {
        {"the real tool quotes the field", compact, "", {payloadShown}},
        {"the real tool, of a name with a line feed",
         craftedTwoLines,
         "",
         {"crx2rnx: " + named + "/three\\x0alines.15D, line ", payloadShown}},
        {"a tool's own bytes, of a name with a line feed",
         twoLines,
         "printf 'crx2rnx: %s: \\033]0;TITLE\\007\\033[2J \\000\\377\\n' \"$2\" >&2; "
         "printf 'crx2rnx: cannot write %s.tmp-7: No space left on device\\n' \"${2%?}O\" >&2; exit 3",
         {"crx2rnx: " + named + "/two\\x0alines.15D: " + payloadShown + " \\x00\\xff",
          "crx2rnx: cannot write " + named + "/two\\x0alines.15O.tmp-7: No space left on device"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (*c.Script == '\0')
            RealDecompressionTool();
        else
            WriteFakeTool(tools, "crx2rnx", c.Script);
        const ProgramRun run = Melvane({c.Compact, "-batch", "-r", "-hdc"});
        EXPECT_EQ(run.Status, 4) << run;
        const std::vector<std::string> said = Lines(run.Err);
        for (const std::string &line : said) EXPECT_EQ(ShownText(line), line) << "a raw byte on standard error";
        for (const std::string &line : c.Said)
            EXPECT_TRUE(std::any_of(said.begin(), said.end(), [&](const std::string &l) { return Contains(l, line); }))
                << line << "\n"
                << run.Err;
        EXPECT_FALSE(Contains(run.Err, ".tool/")) << run.Err;
        EXPECT_EQ(run.Err.find('\x1b'), std::string::npos);
    }
}

// A compression without its tool is refused as the run starts, before any output is taken or
// anything converted: a run that held the observation file's name meanwhile (its lock taken
// here) is not met, and nothing is left in the folder.
TEST_F(HatanakaEndToEnd, AMissingCompressionToolRefusesTheStartBeforeAnyOutputIsTaken) {
    const std::string tools = ToolsFolder();
    const std::string folder = FolderWithSmallSource("missing");
    const std::string lock = folder + "/.source.15O.part";
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0) << std::strerror(errno);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const ProgramRun run = Melvane({folder + "/" + SourceName, "-batch", "-r", "-hc", "-s"});
    ::close(held);
    EXPECT_EQ(run.Status, 4) << run;
    EXPECT_TRUE(EndsWith(run.Err, "Hatanaka tool not found: " + tools + "/rnx2crx\n")) << run.Err;
    EXPECT_FALSE(Contains(run.Err, "another run")) << run.Err;
    // No summary: nothing was read.
    EXPECT_FALSE(Contains(run.Out, "Logs")) << run.Out;
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{".source.15O.part", SourceName}));
}

// A tool that is there and cannot run is refused as the run starts, as a missing one is (status
// 4), with what keeps it from running: nothing is read, converted or made. The output the run
// would take first is held by another run meanwhile (its lock taken here): a start that took any
// output, and so would fail only at the end, meets it and says so instead (status 3).
TEST_F(HatanakaEndToEnd, AToolThatCannotRunRefusesTheStartWithTheTrueReason) {
    const ElfModelFile &elf = ElfModelOfThisMachine();
    if (!elf.Unusable.empty()) GTEST_SKIP() << elf.Unusable;
    const std::string tools = ToolsFolder();
    struct Case {
        const char *Name;
        std::function<std::string(const std::string &tool)> Make;  // the reason's end
    } cases[] = {
        {"the x bit, no #! line, not ELF",
         [](const std::string &tool) {
             WriteElfCopy(tool, "echo not a program\n");
             return std::string(": Exec format error");
         }},
        {"a #! line whose interpreter is missing",
         [](const std::string &tool) {
             WriteElfCopy(tool, "#!/no/such/sh\nexit 0\n");
             return std::string(": interpreter not found: /no/such/sh");
         }},
        {"no x bit",
         [](const std::string &tool) {
             WriteElfCopy(tool, "#!/bin/sh\nexit 0\n", 0644);
             return std::string(": Permission denied");
         }},
        {"a folder",
         [](const std::string &tool) {
             fs::create_directory(tool);
             return std::string(": is a folder");
         }},
        {"an ELF program whose loader is missing",
         [](const std::string &tool) { return ": interpreter not found: " + ElfWithMissingInterpreter(tool); }},
        // Not "not found": the tool is there.
        {"an ELF program whose loader's name is empty",
         [](const std::string &tool) {
             ElfWithEmptyInterpreter(tool);
             return std::string(": Permission denied");
         }},
        {"an ELF program cut inside its headers",
         [](const std::string &tool) {
             ElfCutInItsHeaders(tool);
             return std::string(": Exec format error");
         }},
        {"an ELF program cut inside its segments",
         [](const std::string &tool) {
             ElfCutInItsSegments(tool);
             return std::string(": Exec format error");
         }},
    };
    for (const bool compression : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(compression ? "compression, " : "decompression, ") + c.Name);
            const std::string tool = tools + (compression ? "/rnx2crx" : "/crx2rnx");
            fs::remove_all(tool);
            const std::string reason = c.Make(tool);
            const std::string folder = FolderWithSmallSource("cannot-run-" + std::to_string(Runs));
            test::WriteBytesFile(folder + "/twin.15D", conversion::ToBytes("compact\n"));
            // The lock of the output a start takes first.
            const std::string lock = folder + (compression ? "/.source.15O.part" : "/.twin.15O.part");
            const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(held, 0) << std::strerror(errno);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            const std::vector<std::string> before = NamesIn(folder);
            const ProgramRun run = Melvane({folder + (compression ? "/source.gps" : "/twin.15D"), "-batch", "-r3.02",
                                            compression ? "-hc" : "-hdc", "-s"});
            ::close(held);
            EXPECT_EQ(run.Status, 4) << run;
            EXPECT_EQ(run.Err, "Hatanaka tool cannot run: " + tool + reason + "\n");
            // No summary: nothing was read.
            EXPECT_FALSE(Contains(run.Out, "Logs")) << run.Out;
            EXPECT_EQ(NamesIn(folder), before);
        }
    }
}

// A folder whose path is near the system's limit (PATH_MAX, 4096 bytes with its end): the
// run's own files beside the outputs fit, the tool's in its folder beside the compact file
// (its input, its scratch file NAME.tmp-PID) would not, and the tool would fail once the whole
// conversion had run. The start refuses the file the user named instead, as an output that
// cannot be opened (status 3), and nothing is converted or made.
TEST_F(HatanakaEndToEnd, ToolPathsPastThePathLimitRefuseTheStart) {
    // Made a component at a time: each fits a file name, the whole path only just a path.
    constexpr std::size_t Length = 4066;
    std::string folder = Work;
    int at = ::open(Work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(at, 0) << std::strerror(errno);
    while (folder.size() < Length) {
        const std::string name(std::min<std::size_t>(200, Length - folder.size() - 1), 'd');
        ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(at);
        at = next;
        ASSERT_GE(at, 0) << std::strerror(errno);
        folder += "/" + name;
    }
    ::close(at);
    ASSERT_EQ(folder.size(), Length);
    WriteBytesFile(folder + "/" + SourceName, SmallRangeSource());
    test::WriteBytesFile(folder + "/twin.15D", conversion::ToBytes("compact\n"));
    const std::vector<std::string> before = NamesIn(folder);
    struct Case {
        const char *Option;
        std::string Input, Refused;
    } cases[] = {
        {"-hc", folder + "/" + SourceName, folder + "/source.15D"},
        {"-hdc", folder + "/twin.15D", folder + "/twin.15O"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Option);
        const ProgramRun run = Melvane({c.Input, "-batch", "-r3.02", c.Option});
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + c.Refused + "\nFile name too long\n");
        EXPECT_FALSE(Contains(run.Out, "Logs")) << run.Out;
        EXPECT_EQ(NamesIn(folder), before);
    }
}

// A decompression takes its destination for the run at its start, as every output is taken:
// what refuses a conversion's output refuses it before the tool runs, with the same line, status
// 3, and the file there stays as it was.
TEST_F(HatanakaEndToEnd, ADecompressionIsRefusedAtItsStartAsAnyOutputIs) {
    WriteFakeTool(ToolsFolder(), "crx2rnx", "echo ran > \"$HOME/tool-ran\"; cp \"$2\" \"${2%?}O\"");
    const std::string folder = Work + "/refused";
    const std::string restored = folder + "/oea.12O";
    const auto obstacle = [&](const std::string &sibling) { return folder + "/.oea.12O" + sibling; };
    struct Case {
        const char *Name;
        std::function<void()> Arrange;
        std::string Reason;  // the line after "Error opening NAME"
    };
    int held = -1;
    const std::vector<Case> cases{
        {"the only copy of the old file kept aside",
         [&] { test::WriteBytesFile(obstacle(".prev"), conversion::ToBytes("the only copy\n")); },
         obstacle(".prev") + " holds the file " + restored +
             " had before a run that could not give its name back: move it away or remove it first"},
        {"another run writes it",
         [&] {
             test::WriteBytesFile(obstacle(".part"), conversion::ToBytes(""));
             held = ::open(obstacle(".part").c_str(), O_RDWR | O_CLOEXEC);
             ASSERT_GE(held, 0);
             ASSERT_EQ(::flock(held, LOCK_EX), 0);
         },
         "The file is being written by another run"},
        {"a FIFO where the tool's folder goes", [&] { ASSERT_EQ(::mkfifo(obstacle(".tool").c_str(), 0600), 0); },
         obstacle(".tool") + " is a FIFO, where the program keeps its own folder beside the output"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(folder);
        fs::remove(Root + "/tool-ran");
        fs::create_directories(folder);
        test::WriteBytesFile(folder + "/oea.12D", conversion::ToBytes("compact\n"));
        test::WriteBytesFile(restored, conversion::ToBytes("the user's oea.12O\n"));
        c.Arrange();
        const std::vector<std::string> before = NamesIn(folder);
        const ProgramRun run = Melvane({folder + "/oea.12D", "-batch", "-r", "-hdc"});
        if (held >= 0) ::close(std::exchange(held, -1));
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + restored + "\n" + c.Reason + "\n");
        EXPECT_FALSE(fs::exists(Root + "/tool-ran"));
        EXPECT_EQ(ReadFileText(restored), "the user's oea.12O\n");
        EXPECT_EQ(NamesIn(folder), before);
    }
}

// A decompression whose destination is a link to the program's standard output writes the whole
// restored file into it, alone: the program's own lines go to standard error. The link stays.
TEST_F(HatanakaEndToEnd, ADecompressionIntoStandardOutputWritesTheWholeFileThere) {
    WriteFakeTool(ToolsFolder(), "crx2rnx", "cp \"$2\" \"${2%?}O\"");
    const std::string folder = Work + "/streamed";
    fs::create_directories(folder);
    test::WriteBytesFile(folder + "/oea.12D", conversion::ToBytes("the restored observations\n"));
    fs::create_symlink("/dev/stdout", folder + "/oea.12O");
    const ProgramRun run = Melvane({folder + "/oea.12D", "-batch", "-r", "-hdc"});
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Out, "the restored observations\n");
    EXPECT_EQ(run.Err, "\n\nThe output files are created in the following path:\n" + folder +
                           "/\noea.12O \nDeCompression Completed ! \n\n");
    EXPECT_TRUE(fs::is_symlink(folder + "/oea.12O"));
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"oea.12D", "oea.12O"}));
    ExpectNoTemporaryFile(run, folder);
}

// `melvane4 FILE -batch -r -bsbas | rnx2crx`, the observation file linked to standard output: the
// stream holds that file alone, byte for byte the file a plain run writes, which our rnx2crx
// takes as any file; the program's own lines ("Settings are set" among them) go to standard
// error, as a plain run prints them.
TEST_F(HatanakaEndToEnd, AnObservationFileIntoStandardOutputIsPipedToTheCompressor) {
    const std::string plain = FolderWithSmallSource("plain");
    const ProgramRun made = Melvane({plain + "/" + SourceName, "-batch", "-r", "-bsbas"});
    ASSERT_EQ(made.Status, 0) << made;
    ASSERT_EQ(made.Err, "");
    ASSERT_NE(made.Out.find("Settings are set"), std::string::npos) << made;
    const std::string observations = ReadFileText(plain + "/source.15O");
    // The compact file our rnx2crx makes of the plain run's file, read from its standard input.
    const ProgramRun compacted =
        RunIn("/bin/sh", {"-c", "exec \"$0\" < \"$1\"", RNX2CRX_BINARY, plain + "/source.15O"}, Work, -1, {FixedTime});
    ASSERT_EQ(compacted.Status, 0) << compacted;
    ASSERT_FALSE(compacted.Out.empty());

    const std::string piped = FolderWithSmallSource("piped");
    fs::create_symlink("/dev/stdout", piped + "/source.15O");
    const std::string streamed = Root + "/streamed";
    const std::string statuses = Root + "/statuses";
    // The stream kept on its way to the compressor; each program's status, melvane4's first.
    const ProgramRun run =
        RunIn("/bin/bash",
              {"-c", R"("$0" "$1" -batch -r -bsbas | tee "$2" | "$3"; echo "${PIPESTATUS[0]} ${PIPESTATUS[2]}" > "$4")",
               MELVANE4_BINARY, piped + "/" + SourceName, streamed, RNX2CRX_BINARY, statuses},
              Work, -1, {FixedTime});
    EXPECT_EQ(ReadFileText(statuses), "0 0\n") << run;
    EXPECT_EQ(ReadFileText(streamed), observations);
    EXPECT_EQ(run.Out, compacted.Out);
    std::string lines = made.Out;
    for (std::size_t at = 0; (at = lines.find(plain + "/", at)) != std::string::npos; at += piped.size() + 1)
        lines.replace(at, plain.size() + 1, piped + "/");
    EXPECT_EQ(run.Err, lines);
    EXPECT_TRUE(fs::is_symlink(piped + "/source.15O"));
    ExpectNoTemporaryFile(run, piped);
}

// The tools' folder from the settings is taken only when it is an absolute path to a folder: a
// relative one would run whatever lies in the folder the program was started from. Otherwise
// one line says so and our own tools beside melvane4 run.
TEST_F(HatanakaEndToEnd, OnlyAnAbsoluteFolderNamesTheTools) {
    // Planted where a relative name would find it.
    fs::create_directories(Work + "/tools");
    WriteFakeTool(Work + "/tools", "rnx2crx", MarkingTool);
    WriteFakeTool(Work, "rnx2crx", MarkingTool);
    test::WriteBytesFile(Work + "/a-file", conversion::ToBytes("not a folder\n"));
    const std::string settings = Root + "/config/LocalMachine.settings";
    const std::string own = fs::path(MELVANE4_BINARY).parent_path().string();
    // The value is read from a file: a control byte in it is shown, not sent to the terminal.
    const std::string relative = "is not an absolute path";
    const std::string missing = "names a folder that is not there";
    const std::pair<std::string, std::string> cases[] = {
        {"tools", relative},
        {".", relative},
        {"./tools", relative},
        {"\x1b[2Jtools", relative},
        {Work + "/a-file", "is not a folder"},
        {Work + "/missing", missing},
        {Work + "/a-file/tools", missing},
    };
    for (const auto &[value, why] : cases) {
        SCOPED_TRACE(value);
        SetHatanakaToolsFolder(Root + "/config", value);
        const std::string made = FolderWithSmallSource("made-" + std::to_string(Runs));
        const ProgramRun run = Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, "InstallDir \"" + ShownText(value) + "\" in " + settings + " " + why +
                               ": the Hatanaka tools are taken from " + own + "\n");
        EXPECT_FALSE(fs::exists(Root + "/tool-ran"));
        EXPECT_EQ(ReadFileText(made + "/source.15D").substr(0, 20), "3.0                 ");
    }
}

// An expansion that fails replaces nothing: the observation file that was there stays as it
// was, and a partial result of the tool's is removed.
TEST_F(HatanakaEndToEnd, AFailedExpansionReplacesNothing) {
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"}).Status, 0);
    // Damaged past its header: the expander has written part of the observations by then.
    std::string damaged = ReadFileText(made + "/source.15D");
    const std::size_t epoch = damaged.find("\n> ");
    ASSERT_NE(epoch, std::string::npos);
    damaged.replace(damaged.find('\n', damaged.find('\n', epoch + 1) + 1) + 1, 3, "@#!");
    struct Case {
        const char *Name;
        bool OwnTool;  // else a stand-in that writes part of a result and fails
        bool OldFileThere;
    } cases[] = {
        {"our crx2rnx, an older observation file there", true, true},
        {"our crx2rnx, no observation file yet", true, false},
        {"a tool that leaves a partial result", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = Work + "/case-" + std::to_string(Runs);
        fs::create_directories(folder);
        test::WriteBytesFile(folder + "/site.15D", conversion::ToBytes(damaged));
        if (c.OldFileThere) test::WriteBytesFile(folder + "/site.15O", conversion::ToBytes("the older file\n"));
        if (!c.OwnTool) WriteFakeTool(ToolsFolder(), "crx2rnx", "echo '     3.02 part' > \"${2%?}O\"; exit 1");
        const ProgramRun run = Melvane({folder + "/site.15D", "-batch", "-r3.02", "-hdc"});
        EXPECT_EQ(run.Status, 4) << run;
        if (c.OldFileThere) {
            EXPECT_EQ(ReadFileText(folder + "/site.15O"), "the older file\n");
            EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"site.15D", "site.15O"}));
        } else {
            EXPECT_EQ(NamesIn(folder), std::vector<std::string>{"site.15D"});
        }
    }
}

// SIGTERM to melvane4 while the tool runs ends the tool too, and what the tool had written
// goes with the run's other scratch files; no output takes its name, an older file of the
// result's name stays as it was, and the run ends with 128 + the signal.
TEST_F(HatanakaEndToEnd, ASignalEndsTheToolAndRemovesItsPartialResult) {
    // Writes part of its result under the tool's own name for it, then waits to be ended.
    const std::string waits =
        "echo $$ > \"$HOME/tool-pid.tmp\"; mv \"$HOME/tool-pid.tmp\" \"$HOME/tool-pid\"; "
        "exec sleep 60";
    struct Case {
        const char *Name;
        const char *Switch;
        const char *Tool;
        const char *ResultLetter;
        const char *Older;  // a file of the result's name before the run; empty: none
    } cases[] = {
        {"compression", "-hc", "rnx2crx", "D", ""},
        {"decompression over an older file", "-hdc", "crx2rnx", "O", "site.15O"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(Root + "/tool-pid");
        WriteFakeTool(ToolsFolder(), c.Tool, std::string("echo partial > \"${2%?}") + c.ResultLetter + "\"; " + waits);
        const std::string made = FolderWithSmallSource(std::string("made") + c.Switch);
        std::string source = made + "/" + SourceName;
        if (std::string(c.Switch) == "-hdc") {
            source = made + "/site.15D";
            test::WriteBytesFile(source, conversion::ToBytes("compact\n"));
        }
        if (*c.Older != '\0') test::WriteBytesFile(made + "/" + c.Older, conversion::ToBytes("older\n"));
        const std::vector<std::string> before = NamesIn(made);
        const StartedProgram started =
            StartIn(MELVANE4_BINARY, {source, "-batch", "-r3.02", c.Switch}, "", -1, {FixedTime});
        const bool toolRuns = Appears(Root + "/tool-pid");
        EXPECT_TRUE(toolRuns) << "the tool did not start within a minute";
        const ProgramRun run = InterruptProgram(started, SIGTERM);
        EXPECT_EQ(run.Status, 128 + SIGTERM) << run;
        // Nothing of the run takes a name: not the tool's result, nor the outputs it was made from.
        EXPECT_EQ(NamesIn(made), before);
        if (*c.Older != '\0') {
            EXPECT_EQ(ReadFileText(made + "/" + c.Older), "older\n");
        }
        if (toolRuns) {
            const pid_t tool = static_cast<pid_t>(std::stol(ReadFileText(Root + "/tool-pid")));
            const bool alive = ::kill(tool, 0) == 0;
            EXPECT_FALSE(alive) << "the tool goes on after melvane4 has ended";
            if (alive) ::kill(tool, SIGKILL);
        }
    }
}

// A run killed outright while the tool restores another user's compact file leaves its tool's
// folder beside the destination, holding a link to that file: the next decompression takes the
// dead run's files away and restores the file, which stays as it was, the other user's.
TEST_F(HatanakaEndToEnd, ADeadRunsToolFolderGivesWayToTheNextDecompression) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the compact file to another user";
    const std::string made = CompactFileMadeFrom("made", SmallRangeSource());
    const std::string compactText = ReadFileText(made + "/source.15D");
    const std::string observations = AsTheReferenceRestores(ReadFileText(made + "/source.15O"));
    for (const auto &[mode, octal] : {std::pair<mode_t, const char *>{0644, "0644"}, {0666, "0666"}}) {
        const std::string folder = Work + "/mode-" + octal;
        SCOPED_TRACE(folder);
        fs::create_directories(folder);
        const std::string compact = folder + "/x.13D";
        fs::copy_file(made + "/source.15D", compact);
        ASSERT_EQ(::chown(compact.c_str(), OtherUser, OtherUser), 0);
        ASSERT_EQ(::chmod(compact.c_str(), mode), 0);
        ASSERT_NO_FATAL_FAILURE(KillADecompressionWhileItsToolRuns(compact, 0, Root));
        ASSERT_TRUE(fs::is_directory(folder + "/.x.13O.tool")) << "the killed run left no folder of its tool's";

        RealDecompressionTool();
        const ProgramRun run = Melvane({compact, "-batch", "-r", "-hdc"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, "");
        EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"x.13D", "x.13O"}));
        EXPECT_EQ(WithLf(ReadFileText(folder + "/x.13O")), observations);
        ExpectNoTemporaryFile(run, folder);
        struct stat info {};
        ASSERT_EQ(::lstat(compact.c_str(), &info), 0);
        EXPECT_EQ(ReadFileText(compact), compactText);
        EXPECT_EQ(info.st_uid, OtherUser);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(info.st_nlink, 1u) << "a link to the other user's file is left somewhere";
    }
}

// What the user may not remove of a dead run's tool folder (a folder of root's with a file in
// it, for a run of another user's; an immutable file, for root) refuses the next decompression
// at its start: the line says what is in the way and that the user is to remove it, and
// nothing changes.
TEST_F(HatanakaEndToEnd, WhatCannotBeRemovedOfADeadRunsToolFolderRefusesTheStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to put files of root's where a user cannot remove them";
    const std::string made = CompactFileMadeFrom("made", SmallRangeSource());
    struct Case {
        const char *Name;
        uid_t Runner;
        // Puts into the dead run's tool folder what its user cannot remove; the reason when the
        // system here cannot have it.
        std::function<std::string(const std::string &)> Arrange;
        std::string Stuck;  // its path in the tool folder
    };
    std::unique_ptr<ImmutableFile> immutable;
    const std::vector<Case> cases{
        {"a folder of root's in another user's", User,
         [&](const std::string &tool) -> std::string {
             fs::create_directories(tool + "/roots");
             test::WriteBytesFile(tool + "/roots/file", conversion::ToBytes("root's\n"));
             return ::chmod((tool + "/roots").c_str(), 0755) == 0 ? "" : std::strerror(errno);
         },
         "roots/file"},
        {"an immutable file in root's", 0,
         [&](const std::string &tool) {
             test::WriteBytesFile(tool + "/held", conversion::ToBytes("held\n"));
             immutable = std::make_unique<ImmutableFile>(tool + "/held");
             return immutable->Why;
         },
         "held"},
    };
    std::vector<std::string> skipped;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Runner != 0 && !fs::exists(SetprivProgram)) {
            skipped.push_back(std::string(c.Name) + ": " + SetprivProgram + " is not installed");
            continue;
        }
        // The way to the test's own folder, which the test opens to the user itself.
        if (const std::string barred = Barred(c.Runner, fs::path(Root).parent_path()); !barred.empty()) {
            skipped.push_back(std::string(c.Name) + ": " + barred);
            continue;
        }
        const std::string folder = Work + "/case-" + std::to_string(Runs);
        const std::string home = folder + "-home";
        for (const std::string &path : {folder, home}) {
            fs::create_directories(path);
            ASSERT_EQ(::chown(path.c_str(), c.Runner, c.Runner), 0);
        }
        const std::string compact = folder + "/x.13D";
        fs::copy_file(made + "/source.15D", compact);
        ASSERT_EQ(::chown(compact.c_str(), c.Runner, c.Runner), 0);
        const std::string tool = folder + "/.x.13O.tool";
        ASSERT_NO_FATAL_FAILURE(KillADecompressionWhileItsToolRuns(compact, c.Runner, home));
        ASSERT_TRUE(fs::is_directory(tool)) << "the killed run left no folder of its tool's";
        if (const std::string why = c.Arrange(tool); !why.empty()) {
            skipped.push_back(std::string(c.Name) + ": " + why);
            continue;
        }
        RealDecompressionTool();
        // The dead run's lock aside, which a run may take over before it looks further.
        const auto names = [&] {
            std::vector<std::string> found = NamesIn(folder);
            std::erase(found, ".x.13O.part");
            return found;
        };
        const std::vector<std::string> before = names();
        const ProgramRun run = RunAs(c.Runner, {compact, "-batch", "-r", "-hdc"}, home);
        EXPECT_EQ(run.Status, 3) << run;
        const std::vector<std::string> lines = Lines(run.Err);
        EXPECT_EQ(lines.size(), 2u) << run.Err;
        EXPECT_TRUE(EndsWith(run.Err, "\n"));
        EXPECT_EQ(lines.empty() ? "" : lines[0], "Error opening " + folder + "/x.13O");
        // The path may be the folder or what in it is in the way.
        const std::string why = lines.size() > 1 ? lines[1] : "";
        EXPECT_TRUE(Contains(why, tool)) << why;
        EXPECT_TRUE(Contains(why, "cannot be removed")) << why;
        EXPECT_TRUE(Contains(why, "remove it")) << why;
        EXPECT_EQ(run.Out, "\n\n");
        EXPECT_EQ(names(), before);
        EXPECT_EQ(ReadFileText(compact), ReadFileText(made + "/source.15D"));
        EXPECT_TRUE(fs::exists(tool + "/" + c.Stuck));
        immutable.reset();
    }
    for (const std::string &why : skipped) std::cout << "[  SKIPPED ] " << why << "\n";
    if (skipped.size() == cases.size()) GTEST_SKIP() << "no case could be set up here";
}

// Another folder of files bound within a dead run's tool folder refuses the next decompression
// at its start, named as the mount point it is, and nothing of that folder is touched. The mount
// is made in a mount namespace of the run's own, and goes with it however the run ends; the
// next run, which sees no mount there, clears the folder and restores the file.
TEST_F(HatanakaEndToEnd, AMountInADeadRunsToolFolderRefusesTheStartAndIsNeverEntered) {
    if (!fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "/usr/bin/unshare is not installed";
    const std::string made = CompactFileMadeFrom("made", SmallRangeSource());
    const std::string folder = Work + "/dest";
    const std::string tool = folder + "/.x.12O.tool";
    const std::string someones = Work + "/someones";
    fs::create_directories(tool + "/b");
    ASSERT_EQ(::chmod(tool.c_str(), 0700), 0);
    fs::copy_file(made + "/source.15D", folder + "/x.12D");
    fs::create_directories(someones + "/sub");
    const std::vector<std::pair<std::string, std::string>> files{{"a", "first\n"}, {"sub/b", "second\n"}};
    for (const auto &[name, text] : files) WriteBytesFile(someones + "/" + name, conversion::ToBytes(text));
    const std::string script =
        "mount --bind \"$1\" \"$2\" || exit 1\n"
        ": > \"$3/mounted\"\n"
        "exec \"$4\" \"$5\" -batch -r -hdc\n";
    const ProgramRun run = RunIn("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh",
                                                      someones, tool + "/b", Root, MELVANE4_BINARY, folder + "/x.12D"});
    if (!fs::exists(Root + "/mounted"))
        GTEST_SKIP() << "no folder can be bound here in a mount namespace of its own: " << run.Err;
    EXPECT_TRUE(fs::is_empty(tool + "/b")) << "the bind mount is still there";
    EXPECT_EQ(run.Status, 3) << run;
    EXPECT_EQ(run.Err, "Error opening " + folder + "/x.12O\n" + tool +
                           "/b is a mount point in the folder a run that ended left; unmount it, then run again\n");
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{".x.12O.tool", "x.12D"}));
    for (const auto &[name, text] : files) EXPECT_EQ(ReadFileText(someones + "/" + name), text) << name;
    EXPECT_EQ(NamesIn(someones), (std::vector<std::string>{"a", "sub"}));

    const ProgramRun next = Melvane({folder + "/x.12D", "-batch", "-r", "-hdc"});
    EXPECT_EQ(next.Status, 0) << next;
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"x.12D", "x.12O"}));
}

// The observation file and its compact file, or a navigation file and the compact file, that
// lead to one file would write over each other: the start stops at the second, before anything
// is written.
TEST_F(HatanakaEndToEnd, TheCompactFileSharesNoFileWithAnotherOutput) {
    for (const char *other : {"source.15O", "source.15N"}) {
        SCOPED_TRACE(other);
        const std::string made = FolderWithSmallSource(std::string("shared-") + other);
        test::WriteBytesFile(made + "/shared.txt", conversion::ToBytes("shared\n"));
        fs::create_symlink("shared.txt", made + "/" + other);
        fs::create_symlink("shared.txt", made + "/source.15D");
        const std::vector<std::string> before = NamesIn(made);
        const ProgramRun run = Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"});
        EXPECT_EQ(run.Status, 3) << run;
        EXPECT_EQ(run.Err, "Error opening " + made + "/source.15D\nThe file is another output of this run\n");
        EXPECT_EQ(ReadFileText(made + "/shared.txt"), "shared\n");
        EXPECT_EQ(NamesIn(made), before);
    }
}

// A compact file named through a link to another file system is written through, as every
// output is: the link's target is replaced, the link stays, and nothing of the run is left on
// either side.
TEST_F(HatanakaEndToEnd, ACompactFileLinkedToAnotherFileSystemIsWrittenThrough) {
    const std::string made = FolderWithSmallSource("made");
    struct stat here {};
    struct stat there {};
    if (::stat(made.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no other file system at /dev/shm beside " << made;
    const std::string elsewhere = "/dev/shm/melvane-compact-" + std::to_string(::getpid());
    fs::create_directories(elsewhere);
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "replacing a file there" : "a new file there");
        fs::remove(elsewhere + "/twin.15D");
        if (existing) test::WriteBytesFile(elsewhere + "/twin.15D", conversion::ToBytes("older\n"));
        fs::remove(made + "/source.15D");
        fs::create_symlink(elsewhere + "/twin.15D", made + "/source.15D");
        const ProgramRun run = Melvane({made + "/" + SourceName, "-batch", "-r3.02", "-hc"});
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_TRUE(fs::is_symlink(made + "/source.15D"));
        EXPECT_EQ(ReadFileText(elsewhere + "/twin.15D").substr(0, 20), "3.0                 ");
        EXPECT_EQ(NamesIn(elsewhere), std::vector<std::string>{"twin.15D"});
        ExpectNoTemporaryFile(run, made);
    }
    fs::remove_all(elsewhere);
}

// A compact file that is a link to the program's standard output is written whole into it once
// the run has ended well, as a RINEX output into a stream is: the same file the tool makes under
// a name, alone in the stream; the program's lines go to standard error.
// What a tool prints on its standard output never reaches the program's, which may be an output
// of the run (the navigation file here, linked to standard output, holds itself alone): it is said
// with the tool's errors, on standard error, after the run's folder is given back as the user's.
TEST_F(HatanakaEndToEnd, AToolsStandardOutputNeverReachesTheProgramsOwn) {
    const std::string named = FolderWithSmallSource("named");
    ASSERT_EQ(Melvane({named + "/" + SourceName, "-batch", "-r3.02"}).Status, 0);
    const std::string navigation = ReadFileText(named + "/source.15N");
    ASSERT_FALSE(navigation.empty());
    WriteFakeTool(ToolsFolder(), "rnx2crx", "echo \"tool says: $2\"; echo compact > \"${2%?}D\"");
    const std::string streamed = FolderWithSmallSource("streamed");
    fs::create_symlink("/dev/stdout", streamed + "/source.15N");
    const ProgramRun run = Melvane({streamed + "/" + SourceName, "-batch", "-r3.02", "-hc"});
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Out, navigation);
    EXPECT_TRUE(Contains(run.Err, "tool says: " + streamed + "/source.15O\n")) << run.Err;
    EXPECT_EQ(ReadFileText(streamed + "/source.15D"), "compact\n");
    ExpectNoTemporaryFile(run, streamed);
}

TEST_F(HatanakaEndToEnd, ACompactFileLinkedToStandardOutputGetsTheWholeFile) {
    const std::string named = FolderWithSmallSource("named");
    const ProgramRun made = Melvane({named + "/" + SourceName, "-batch", "-r3.02", "-hc"});
    ASSERT_EQ(made.Status, 0) << made;
    const std::string compact = ReadFileText(named + "/source.15D");
    const std::string streamed = FolderWithSmallSource("streamed");
    fs::create_symlink("/dev/stdout", streamed + "/source.15D");
    const ProgramRun run = Melvane({streamed + "/" + SourceName, "-batch", "-r3.02", "-hc"});
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Out, compact);
    EXPECT_NE(run.Err.find("The output files are created in the following path:"), std::string::npos) << run;
    EXPECT_TRUE(EndsWith(run.Err, "Conversion Completed ! \n\n")) << run;
    EXPECT_TRUE(fs::is_symlink(streamed + "/source.15D"));
    ExpectNoTemporaryFile(run, streamed);
}

// A decompression whose destination is a stream (a link to standard output) has its result made
// in the scratch folder, where the file for the stream is staged: a tool that cannot write it
// there (a full scratch folder, or the file-size limit) leaves the stream without fault. The tool
// says why with its status 3, and the run then names the scratch folder as its own writes there
// name it, with the status of a result the tool writes (4); nothing reaches the stream and
// nothing is left in the scratch folder.
TEST_F(HatanakaEndToEnd, ADecompressionIntoAStreamNamesAScratchFolderThatCannotTakeTheResult) {
    conversion::Bytes source;
    for (std::uint32_t epoch = 0; epoch < 1500; ++epoch) {
        const double drift = epoch * 125.0;
        const std::vector<TestObservation> records{
            {.System = 0, .Prn = 7, .Signal = 0, .Pseudorange = 21000000.5 + drift, .Adr = -110000000.25 - drift},
            {.System = 0, .Prn = 19, .Signal = 0, .Pseudorange = 24000000.75 + drift, .Adr = -126000000.5 - drift},
        };
        const conversion::Bytes frame =
            conversion::LongFrame(43, RangeBody(records), conversion::FrameTime{1834, 259200000u + epoch * 1000u});
        source.insert(source.end(), frame.begin(), frame.end());
    }
    const std::string made = CompactFileMadeFrom("made", source);
    // Far more than the small scratch folder below holds, restored.
    ASSERT_GT(fs::file_size(made + "/source.15O"), 150000u);
    const std::string small = Root + "/small";
    fs::create_directories(small);
    std::string unmounted;
    if (::geteuid() != 0)
        unmounted = "mounting a small file system as the scratch folder needs root";
    else if (::mount("melvane-test", small.c_str(), "tmpfs", 0, "size=64k") != 0)
        unmounted = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    struct Unmount {
        std::string Path;
        bool Mounted;
        ~Unmount() {
            if (Mounted) ::umount(Path.c_str());
        }
    } unmount{small, unmounted.empty()};
    struct Case {
        const char *What;
        std::string Scratch;
        const char *Limit;  // the shell's, before the program starts
        const char *Reason;
    };
    const Case cases[] = {
        {"full", small, "", "No space left on device"},
        {"limited", Root + "/limited", "ulimit -f 2; ", "File too large"},
    };
    fs::create_directories(Root + "/limited");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        if (c.Scratch == small && !unmounted.empty()) {
            std::cout << "[  SKIPPED ] " << c.What << ": " << unmounted << "\n";
            continue;
        }
        const std::string folder = FolderWith(c.What, made + "/source.15D", "source.15D");
        const std::string restored = folder + "/source.15O";
        fs::create_symlink("/dev/stdout", restored);
        const ProgramRun run = RunIn("/bin/sh",
                                     {"-c", std::string(c.Limit) + "exec \"$0\" \"$@\"", MELVANE4_BINARY,
                                      folder + "/source.15D", "-batch", "-r3.02", "-hdc"},
                                     Work, -1, {FixedTime, "TMPDIR=" + c.Scratch});
        EXPECT_EQ(run.Status, 4) << run;
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "\n\ncrx2rnx: cannot write " + restored + ": " + c.Reason +
                               "\nError writing the file staged for " + restored + " in the scratch folder " +
                               c.Scratch + ": " + c.Reason + "\n");
        EXPECT_TRUE(fs::is_symlink(restored));
        EXPECT_TRUE(fs::is_empty(c.Scratch));
        EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"source.15D", "source.15O"}));
        ExpectNoTemporaryFile(run, folder);
    }
}

// The same of a compression whose compact file is a stream, the tool's result made in the scratch
// folder: a tool that cannot write it there past the file-size limit (one that says so as ours
// does, its status 3 and its line) names the scratch folder, status 4, and no output takes its
// name.
TEST_F(HatanakaEndToEnd, ACompressionIntoAStreamNamesAScratchFolderThatCannotTakeTheResult) {
    WriteToolPastTheFileSizeLimit(ToolsFolder(), "rnx2crx", 'D');
    const std::string made = FolderWithSmallSource("made");
    // The data folder is seeded first, while files may still grow.
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-a"}).Status, 0);
    const std::string compact = made + "/source.15D";
    fs::create_symlink("/dev/stdout", compact);
    const std::string scratch = Root + "/limited";
    fs::create_directories(scratch);
    const ProgramRun run = RunIn(
        "/bin/sh",
        {"-c", "ulimit -f 20; exec \"$0\" \"$@\"", MELVANE4_BINARY, made + "/" + SourceName, "-batch", "-r3.02", "-hc"},
        Work, -1, {FixedTime, "TMPDIR=" + scratch});
    EXPECT_EQ(run.Status, 4) << run;
    EXPECT_EQ(run.Out, "");
    EXPECT_TRUE(EndsWith(run.Err, "rnx2crx: cannot write " + compact +
                                      ": File too large\nError writing the file staged for " + compact +
                                      " in the scratch folder " + scratch + ": File too large\n"))
        << run.Err;
    EXPECT_TRUE(fs::is_symlink(compact));
    EXPECT_FALSE(fs::exists(made + "/source.15O"));
    EXPECT_TRUE(fs::is_empty(scratch));
    ExpectNoTemporaryFile(run, made);
}

// A run killed outright (SIGKILL) while it has files staged for a stream in the scratch folder
// (a RINEX output's, waiting for the FIFO's reader; the compact file's and the tool's folder,
// while the tool runs) leaves them there only until the next run that stages a stream, which
// removes them: nothing of it stays for good.
TEST_F(HatanakaEndToEnd, WhatARunKilledOutrightStagedForAStreamGoesWithTheNextRun) {
    const std::string scratch = Root + "/scratch";
    fs::create_directories(scratch);
    const std::vector<std::string> environment{FixedTime, "TMPDIR=" + scratch};
    const std::string tools = ToolsFolder();
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "the compact file into standard output, its tool running"
                             : "the observation file into a FIFO without a reader");
        const std::string made = FolderWithSmallSource(compact ? "compact" : "fifo");
        std::vector<std::string> args{made + "/" + SourceName, "-batch", "-r3.02"};
        if (compact) {
            fs::create_symlink("/dev/stdout", made + "/source.15D");
            WriteFakeTool(tools, "rnx2crx",
                          "echo partial > \"${2%?}D\"; echo $$ > \"$HOME/tool-pid.tmp\"; "
                          "mv \"$HOME/tool-pid.tmp\" \"$HOME/tool-pid\"; exec sleep 60");
            args.push_back("-hc");
        } else {
            ASSERT_EQ(::mkfifo((made + "/source.15O").c_str(), 0600), 0);
        }
        const StartedProgram started = StartIn(MELVANE4_BINARY, args, "", -1, environment);
        bool ready = false;
        if (compact) {
            ready = Appears(Root + "/tool-pid");
        } else {
            for (int i = 0; i < 6000 && !ready; ++i) {
                ready = !fs::is_empty(scratch);
                if (!ready) ::usleep(10000);
            }
        }
        ::kill(started.Pid, SIGKILL);
        const ProgramRun killed = FinishProgram(started);
        EXPECT_EQ(killed.Status, -1) << killed;
        if (compact && ready) {
            ::kill(static_cast<pid_t>(std::stol(ReadFileText(Root + "/tool-pid"))), SIGKILL);
            fs::remove(Root + "/tool-pid");
        }
        // Nothing below means anything of a run that staged nothing.
        ASSERT_TRUE(ready) << "nothing was staged within a minute";
        // What the killed run staged is there now: a file, and for the compact file the tool's
        // folder with the observation file and the partial result in it.
        const std::vector<std::string> left = NamesIn(scratch);
        EXPECT_EQ(left.size(), compact ? 2u : 1u);
        for (const std::string &name : left) EXPECT_EQ(name.rfind("melvane-stream-", 0), 0u) << name;

        // The next run into a stream, with the tool left alone, takes them away.
        WriteFakeTool(tools, "rnx2crx", MarkingTool);
        const std::string next = FolderWithSmallSource(compact ? "compact-next" : "fifo-next");
        fs::create_symlink("/dev/stdout", next + "/source.15O");
        const ProgramRun run =
            RunIn(MELVANE4_BINARY, {next + "/" + SourceName, "-batch", "-r3.02"}, Work, -1, environment);
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(NamesIn(scratch), std::vector<std::string>{});
    }
}

// The compact file takes its name with the other outputs, and gives it back with them: an I/O
// error (injected) on its own rename or on the observation file's after it leaves every file as
// it was, an older compact file or none.
TEST_F(HatanakaEndToEnd, TheCompactFileTakesItsNameWithTheOutputsOrNotAtAll) {
    if (const std::string missing = StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    const std::string made = FolderWithSmallSource("made");
    ASSERT_EQ(Melvane({made + "/" + SourceName, "-batch", "-r3.02"}).Status, 0);
    std::vector<std::string> outputs;
    for (const std::string &name : NamesIn(made)) {
        if (name == SourceName) continue;
        outputs.push_back(name);
        test::WriteBytesFile(made + "/" + name, conversion::ToBytes("older " + name));
    }
    outputs.push_back("source.15D");
    // The compact file takes its name first, from where the tool made it.
    std::vector<std::string> paths = OutputPaths(made, outputs);
    paths.push_back(made + "/.source.15D.tool/source.15D");
    for (const bool olderCompact : {true, false}) {
        if (olderCompact)
            test::WriteBytesFile(made + "/source.15D", conversion::ToBytes("older compact"));
        else
            fs::remove(made + "/source.15D");
        const auto contents = [&] {
            std::vector<std::string> files;
            for (const std::string &name : NamesIn(made))
                files.push_back(name + ": " + ReadFileText(made + "/" + name));
            return files;
        };
        const std::vector<std::string> before = contents();
        struct Case {
            const char *Failing;
            int Rename;  // its place among the renames
            int Status;
        } cases[] = {{"source.15D", 1, 4}, {"source.15O", 2, 3}};
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.Failing) + (olderCompact ? ", an older compact file" : ", no compact file"));
            const ProgramRun run =
                RunIn(StraceProgram,
                      InjectedRun(paths, {"rename,renameat,renameat2:error=EIO:when=" + std::to_string(c.Rename)},
                                  MELVANE4_BINARY, {made + "/" + SourceName, "-batch", "-r3.02", "-hc"}),
                      Work, -1, {FixedTime});
            EXPECT_EQ(run.Status, c.Status) << run;
            const bool replacing = olderCompact || std::string(c.Failing) != "source.15D";
            EXPECT_EQ(run.Err, (replacing ? "Cannot replace " : "Cannot create ") + made + "/" + c.Failing +
                                   ": Input/output error\n");
            EXPECT_EQ(contents(), before);
        }
    }
}

// ------------------------------------------------------------------ real captures

class HatanakaCaptures : public HatanakaEndToEnd {
protected:
    // Every capture converted with -hc in the version, its compact twin restored with -hdc,
    // and the restored file held against the observation file. A capture without range logs
    // has no observation file, so nothing to compress, and the run says so.
    void RoundTrips(const std::string &version) {
        const std::string captures = FixturesFolder();
        int withEpochs = 0;
        for (const auto &entry : fs::directory_iterator(captures)) {
            if (entry.path().extension() != ".gps") continue;
            const std::string stem = entry.path().stem().string();
            SCOPED_TRACE(stem + " " + version);
            const std::string made = FolderWith(stem + version, entry.path(), stem + ".gps");
            const ProgramRun compress = Melvane({made + "/" + stem + ".gps", "-batch", version, "-hc"});
            if (compress.Status == 2) continue;  // no GPS data: nothing converts
            EXPECT_EQ(compress.Status, 0) << compress;
            ExpectNoTemporaryFile(compress, made);
            fs::path observation, compact;
            for (const auto &file : fs::directory_iterator(made)) {
                const std::string name = file.path().filename().string();
                if (name.size() > 4 && name[name.size() - 4] == '.' && name.back() == 'O') observation = file.path();
                if (name.size() > 4 && name[name.size() - 4] == '.' && name.back() == 'D') compact = file.path();
            }
            if (observation.empty() && compact.empty()) {
                EXPECT_NE(compress.Out.find(" and " + stem + "."), std::string::npos) << compress;
                EXPECT_NE(compress.Out.find("D not written: no range log gave an observation epoch\n"),
                          std::string::npos)
                    << compress;
                continue;
            }
            if (observation.empty() || compact.empty()) {
                ADD_FAILURE() << "no observation file or no compact twin in " << made;
                continue;
            }
            const std::string text = ReadFileText(observation);
            const std::string restored = FolderWith(stem + version + "-restored", compact, compact.filename().string());
            const ProgramRun decompress =
                Melvane({restored + "/" + compact.filename().string(), "-batch", version, "-hdc"});
            EXPECT_EQ(decompress.Status, 0) << decompress;
            ExpectNoTemporaryFile(decompress, restored);
            EXPECT_EQ(WithLf(ReadFileText(restored + "/" + observation.filename().string())),
                      AsTheReferenceRestores(text));
            if (text.find("\n> ") != std::string::npos || std::count(text.begin(), text.end(), '\n') > 40) ++withEpochs;
        }
        EXPECT_GE(withEpochs, 3);
    }
    void SetUp() override {
        HatanakaEndToEnd::SetUp();
        if (FixturesFolder().empty())
            GTEST_SKIP() << "real captures not found beside the repository (../shared/fixtures/real)";
    }
};

TEST_F(HatanakaCaptures, Rinex210FilesRoundTrip) { RoundTrips("-r2.1"); }

TEST_F(HatanakaCaptures, Rinex301FilesRoundTrip) { RoundTrips("-r3.01"); }

TEST_F(HatanakaCaptures, Rinex302FilesRoundTrip) { RoundTrips("-r3.02"); }

}  // namespace
}  // namespace melvane::test
