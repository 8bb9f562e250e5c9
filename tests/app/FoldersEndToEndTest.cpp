// The built melvane4 with a data folder it may not write (an installation shared read-only)
// and with settings it cannot save: the conversion is what counts, and what could not be
// written is said.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/ProgramRun.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

class FoldersEndToEnd : public ProgramTest {
protected:
    ProgramRun Convert(const std::string &name) {
        const std::string source = Work + "/" + name + ".gps";
        WriteBytesFile(source, SmallRangeSource());
        return RunIn(MELVANE4_BINARY, {source, "-batch", "-a"});
    }
};

// Sound tables in a data folder this user cannot write are read as they are and the source
// converts; nothing is written there (no lock, no stamp).
TEST_F(FoldersEndToEnd, AReadOnlyDataFolderWithSoundTablesConverts) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop root";
    const ProgramRun seeding = Convert("first");
    ASSERT_EQ(seeding.Status, 0) << seeding;
    // As an installation shared read-only: set up by someone else, without a lock file, and
    // nothing in it that this user may write.
    const std::string data = Root + "/data";
    fs::remove(data + "/MelvaneDB.sqlite.lock");
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const auto &entry : fs::directory_iterator(data)) fs::permissions(entry.path(), readOnly);
    fs::permissions(data, readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    const std::vector<std::string> before = FolderContents(data);

    const ProgramRun run = Convert("second");
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ReadFileText(Work + "/second.ASC"), ReadFileText(Work + "/first.ASC"));
    EXPECT_EQ(FolderContents(data), before);
}

// Settings that cannot be saved at the end of a run are said in one line naming the file and
// the reason; the run's status stays that of the conversion. The settings file's lock is
// taken by a folder of that name here, which stops root as well.
TEST_F(FoldersEndToEnd, SettingsThatCannotBeSavedAreSaid) {
    const std::string settings = Root + "/config/CurrentUser.settings";
    fs::create_directories(settings + ".lock");
    const ProgramRun run = Convert("source");
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "The settings were not saved: cannot lock " + settings + ": " + settings +
                           ".lock is a folder, not a regular file: remove it\n");
    EXPECT_FALSE(fs::exists(settings));
}

// The answers kept beside the tables serve the runs after they are written, and those runs
// write what a run that asked SQLite writes: ASCII, binary and RINEX of the bundled sample.
TEST_F(FoldersEndToEnd, RunsAnsweredFromTheKeptAnswersWriteTheSameBytes) {
    const std::string source = Work + "/sample.gps";
    fs::copy_file(std::string(MELVANE_SOURCE_DIR) + "/examples/sample.gps", source);
    const std::vector<std::vector<std::string>> runs = {{"-a"}, {"-b"}, {"-r"}};
    // Every output of the three runs by name; RINEX headers carry the run's time, fixed here.
    const auto convert = [&] {
        for (const auto &options : runs) {
            std::vector<std::string> arguments{source, "-batch"};
            arguments.insert(arguments.end(), options.begin(), options.end());
            const ProgramRun run = RunIn(MELVANE4_BINARY, arguments, "", -1, {"MELVANE_FIXED_TIME=1700000000"});
            EXPECT_EQ(run.Status, 0) << run;
        }
        std::map<std::string, std::string> outputs;
        for (const auto &entry : fs::directory_iterator(Work))
            if (entry.path().filename() != "sample.gps")
                outputs[entry.path().filename().string()] = ReadFileText(entry.path());
        return outputs;
    };
    // File by file, so that a difference names the file without printing every output.
    const auto expectSame = [](const std::map<std::string, std::string> &outputs,
                               const std::map<std::string, std::string> &expected) {
        std::vector<std::string> names, expectedNames;
        for (const auto &entry : outputs) names.push_back(entry.first);
        for (const auto &entry : expected) expectedNames.push_back(entry.first);
        EXPECT_EQ(names, expectedNames);
        for (const auto &[name, text] : expected) {
            const auto found = outputs.find(name);
            if (found != outputs.end()) {
                EXPECT_TRUE(found->second == text) << name << " differs";
            }
        }
    };
    const std::string answers = Root + "/data/MelvaneDB.sqlite.answers";
    const auto asked = convert();
    EXPECT_GE(asked.size(), 3u);
    EXPECT_FALSE(fs::exists(answers)) << "tables copied just now are not settled yet";
    // Once the tables have been left alone a while, a run keeps its answers...
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    expectSame(convert(), asked);
    ASSERT_TRUE(fs::exists(answers));
    // ...and the runs after it are answered from them.
    const auto kept = fs::last_write_time(answers);
    expectSame(convert(), asked);
    EXPECT_EQ(fs::last_write_time(answers), kept) << "every question was answered already";
}

// A FIFO (or any file that is not a regular file) under the name of a file the program reads at
// its start is never opened so as to wait for a writer: the run converts. The program's own
// files (the kept answers, the verified stamp) are replaced by the run; a settings file is the
// user's, and one line says to remove it.
TEST_F(FoldersEndToEnd, AFifoInPlaceOfAFileReadAtTheStartHoldsNoRun) {
    ASSERT_EQ(Convert("first").Status, 0);
    // Tables left alone a while, as a user's are: the run keeps its answers and its stamp.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const struct {
        const char *File;
        bool Said;
    } cases[] = {
        {"/data/MelvaneDB.sqlite.answers", false},
        {"/data/MelvaneDB.sqlite.verified", false},
        {"/config/CurrentUser.settings", true},
    };
    for (const auto &c : cases) {
        const std::string file = Root + c.File;
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
        const std::string source = Work + "/source.gps";
        WriteBytesFile(source, SmallRangeSource());
        const StartedProgram started = StartIn(MELVANE4_BINARY, {source, "-batch", "-a"});
        const bool ended = EndsWithin(started, 10);
        const ProgramRun run = FinishProgram(started);
        EXPECT_TRUE(ended) << c.File << " held the run";
        EXPECT_EQ(run.Status, 0) << c.File << ": " << run;
        EXPECT_EQ(run.Err, c.Said ? file + " is not a regular file: settings are not read from it; remove it.\n" : "")
            << c.File;
        EXPECT_EQ(ReadFileText(Work + "/source.ASC"), ReadFileText(Work + "/first.ASC")) << c.File;
        fs::remove(file);
    }
}

// A FIFO (or anything else that is not a regular file) at the definition tables' own name is
// refused at once, in a console run and in a window start alike: one line names it and says
// what to do, and the program ends with the status of tables that cannot be used. The FIFO is
// left where it is.
TEST_F(FoldersEndToEnd, AFifoAtTheTablesNameIsRefusedWithoutWaiting) {
    const std::string tables = Root + "/data/MelvaneDB.sqlite";
    ASSERT_EQ(::mkfifo(tables.c_str(), 0600), 0);
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    struct Start {
        const char *Name;
        std::vector<std::string> Args;
    };
    std::vector<Start> starts{{"console run", {source, "-batch", "-a"}}};
#ifdef MELVANE4_HANDS_WINDOW_STARTS_ON
    starts.push_back({"window start", {source}});
#endif
    for (const Start &s : starts) {
        const StartedProgram started = StartIn(MELVANE4_BINARY, s.Args, "", -1, {"QT_QPA_PLATFORM=offscreen"});
        const bool ended = EndsWithin(started, 10);
        const ProgramRun run = FinishProgram(started);
        EXPECT_TRUE(ended) << s.Name << ": waited for a writer";
        EXPECT_EQ(run.Status, 1) << s.Name << ": " << run;
        EXPECT_EQ(run.Err, "The definition tables cannot be used: " + tables +
                               " is a FIFO, not a regular file: remove it, and the next run copies the installed "
                               "tables in its place\n")
            << s.Name;
        EXPECT_EQ(fs::status(tables).type(), fs::file_type::fifo) << s.Name;
        EXPECT_FALSE(fs::exists(Work + "/source.ASC")) << s.Name;
    }
}

}  // namespace
}  // namespace melvane::test
