// The built melvane4 with a data folder it may not write (an installation shared read-only)
// and with settings it cannot save: the conversion is what counts, and what could not be
// written is said.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/HatanakaTools.h"
#include "tests/support/InjectedFailures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/Sql.h"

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
// taken by a folder of that name here, which stops root as well, and the settings are then
// not read either.
TEST_F(FoldersEndToEnd, SettingsThatCannotBeSavedAreSaid) {
    const std::string settings = Root + "/config/CurrentUser.settings";
    fs::create_directories(settings + ".lock");
    const ProgramRun run = Convert("source");
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, settings +
                           ".lock is a folder, not a regular file: settings are neither read nor saved this "
                           "run; remove it\n");
    EXPECT_FALSE(fs::exists(settings));
}

// A settings file that is there and cannot be read (more than the 16 MiB read, or an I/O error
// or a refusal on its open, which strace makes here) is said in one line that names it and why,
// the run converts with the defaults and ends with status 0, and the file is left as it was: the
// settings are neither read nor saved. A missing one is a first start, and says nothing (above).
TEST_F(FoldersEndToEnd, ASettingsFileThatCannotBeReadIsSaidAndLeftAsItIs) {
    ASSERT_EQ(Convert("first").Status, 0);
    const std::string settings = Root + "/config/CurrentUser.settings";
    const std::string saved = ReadFileText(settings);
    ASSERT_FALSE(saved.empty());
    std::string tooLarge = saved;
    tooLarge.resize((std::size_t{16} << 20) + 1, ';');
    const std::string notRead = ": settings are neither read nor saved this run\n";
    const std::string strace = StraceMissing(Root);
    const struct {
        const char *What;
        std::string Contents;
        const char *Injected;  // on the settings file's open, by strace
        std::string Said;
    } cases[] = {
        {"over the size read", tooLarge, nullptr, settings + " cannot be read (File too large: over 16 MiB)" + notRead},
        {"an I/O error", saved, "openat:error=EIO", settings + " cannot be read (Input/output error)" + notRead},
        {"a refusal", saved, "openat:error=EACCES", settings + " cannot be read (Permission denied)" + notRead},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        if (c.Injected != nullptr && !strace.empty()) continue;
        std::ofstream(settings, std::ios::binary | std::ios::trunc) << c.Contents;
        const std::string source = Work + "/source.gps";
        WriteBytesFile(source, SmallRangeSource());
        fs::remove(Work + "/source.ASC");
        const std::vector<std::string> args{source, "-batch", "-a"};
        const ProgramRun run = c.Injected == nullptr
                                   ? RunIn(MELVANE4_BINARY, args)
                                   : RunIn(StraceProgram, InjectedRun({settings}, {c.Injected}, MELVANE4_BINARY, args));
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, c.Said);
        EXPECT_EQ(ReadFileText(Work + "/source.ASC"), ReadFileText(Work + "/first.ASC"));
        EXPECT_TRUE(ReadFileText(settings) == c.Contents) << "written over";
    }
    if (!strace.empty()) GTEST_SKIP() << "the injected failures need strace: " << strace;
}

// The same for a settings file this user may not read, or one in a folder this user may not
// enter; root may do both, so this runs unprivileged in CI.
TEST_F(FoldersEndToEnd, ASettingsFileTheUserMayNotReachIsSaid) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop root; run unprivileged in CI";
    ASSERT_EQ(Convert("first").Status, 0);
    const std::string settings = Root + "/config/CurrentUser.settings";
    const std::string saved = ReadFileText(settings);
    const std::string notRead = " cannot be read (Permission denied): settings are neither read nor saved this run\n";
    const std::string locked = Root + "/locked";
    fs::create_directories(locked + "/config");
    fs::copy_file(settings, locked + "/config/CurrentUser.settings");
    const struct {
        const char *What;
        std::string Folder, Closed;
        fs::perms Mode;
    } cases[] = {
        {"a file without permissions", Root + "/config", settings, fs::perms::none},
        {"a folder that may not be entered on the way", locked + "/config", locked, fs::perms::owner_read},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        const std::string file = c.Folder + "/CurrentUser.settings";
        const fs::perms before = fs::status(c.Closed).permissions();
        fs::permissions(c.Closed, c.Mode);
        const std::string source = Work + "/source.gps";
        WriteBytesFile(source, SmallRangeSource());
        fs::remove(Work + "/source.ASC");
        const ProgramRun run =
            RunIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1, {"MELVANE_CONFIG_DIR=" + c.Folder});
        fs::permissions(c.Closed, before);
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, file + notRead);
        EXPECT_EQ(ReadFileText(Work + "/source.ASC"), ReadFileText(Work + "/first.ASC"));
        EXPECT_EQ(ReadFileText(file), saved) << "written over";
    }
}

// A settings folder or a data folder named (MELVANE_CONFIG_DIR, MELVANE_DATA_DIR) where a file, a
// FIFO, a link to a file or a link that leads nowhere stands, or below one, is said in one line
// that names it: the settings are neither read nor saved and the run converts; the definition
// tables cannot be used and the start ends with status 1. A data folder that cannot be made for
// any other reason (below such a name, in /proc, a name too long) is said in its own line
// before the tables' line. What stands there stays as it was.
TEST_F(FoldersEndToEnd, WhatStandsWhereTheSettingsOrDataFolderWouldBeIsSaid) {
    const std::string file = Root + "/a-file";
    const std::string fifo = Root + "/a-fifo";
    const std::string linkToFile = Root + "/a-link-to-a-file";
    const std::string dangling = Root + "/a-link-to-nothing";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(file, linkToFile);
    fs::create_symlink(Root + "/nothing", dangling);
    const std::string longName = Root + "/" + std::string(300, 'n');
    const std::string notRead = ": settings are neither read nor saved this run\n";
    const std::string refused = "The definition tables cannot be used: ";
    const auto unableToCreate = [](const std::string &folder) {
        return "Unable to create directory '" + folder + "'\n";
    };
    const struct {
        const char *Variable;
        std::string Folder;
        int Status;
        std::string Said;
    } cases[] = {
        {"MELVANE_CONFIG_DIR", file, 0, file + " is a file, not a folder" + notRead},
        {"MELVANE_CONFIG_DIR", file + "/below", 0, file + " is a file, not a folder" + notRead},
        {"MELVANE_CONFIG_DIR", fifo, 0, fifo + " is a FIFO, not a folder" + notRead},
        {"MELVANE_CONFIG_DIR", linkToFile, 0, linkToFile + " is a link to a file, not a folder" + notRead},
        {"MELVANE_CONFIG_DIR", dangling, 0, dangling + " is a link that leads nowhere" + notRead},
        {"MELVANE_CONFIG_DIR", dangling + "/below", 0, dangling + " is a link that leads nowhere" + notRead},
        {"MELVANE_DATA_DIR", file, 1, refused + "the data folder " + file + " is a file, not a folder\n"},
        {"MELVANE_DATA_DIR", fifo, 1, refused + "the data folder " + fifo + " is a FIFO, not a folder\n"},
        {"MELVANE_DATA_DIR", linkToFile, 1,
         refused + "the data folder " + linkToFile + " is a link to a file, not a folder\n"},
        {"MELVANE_DATA_DIR", dangling, 1, refused + "the data folder " + dangling + " is a link that leads nowhere\n"},
        {"MELVANE_DATA_DIR", file + "/below", 1,
         unableToCreate(file + "/below") + refused + "cannot create the data folder " + file + "/below: " + file +
             " is a file, not a folder\n"},
        {"MELVANE_DATA_DIR", dangling + "/below", 1,
         unableToCreate(dangling + "/below") + refused + "cannot create the data folder " + dangling +
             "/below: " + dangling + " is a link that leads nowhere\n"},
        {"MELVANE_DATA_DIR", "/proc/x", 1,
         unableToCreate("/proc/x") + refused + "cannot create the data folder /proc/x: No such file or directory\n"},
        {"MELVANE_DATA_DIR", longName, 1,
         unableToCreate(longName) + refused + "cannot create the data folder " + longName + ": File name too long\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.Variable) + "=" + c.Folder);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "the user's own file\n";
        const std::string source = Work + "/source.gps";
        WriteBytesFile(source, SmallRangeSource());
        fs::remove(Work + "/source.ASC");
        const ProgramRun run =
            RunIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1, {c.Variable + ("=" + c.Folder)});
        EXPECT_EQ(run.Status, c.Status) << run;
        EXPECT_EQ(run.Err, c.Said);
        EXPECT_EQ(fs::exists(Work + "/source.ASC"), c.Status == 0);
        EXPECT_EQ(ReadFileText(file), "the user's own file\n");
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_EQ(fs::read_symlink(dangling), Root + "/nothing");
        EXPECT_FALSE(fs::exists(dangling));
    }
}

// A data folder first used by root, then by another user (run through setpriv): what that
// user cannot do there is said in one line that names the folder or file and its owner, and
// nothing blames another program. Sound tables in a folder others may write, under root's
// lock, are read as they are: without the lock nothing is changed there, as in a folder that
// cannot be written.
TEST_F(FoldersEndToEnd, ADataFolderFirstUsedByRootIsSaidToAnotherUserInOneLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to use the folder first and to run as another user";
    const std::string setpriv = "/usr/bin/setpriv";
    if (!fs::exists(setpriv)) GTEST_SKIP() << setpriv << " is not installed";
    constexpr uid_t user = 64125;
    const std::string data = Root + "/data";
    const std::string scratch = Root + "/scratch";
    fs::create_directories(scratch);
    ASSERT_EQ(::chmod(scratch.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Work.c_str(), 0777), 0);
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
    const std::string refused = "The definition tables cannot be used: there are no definition tables in " + data +
                                ", and they cannot be copied there: ";
    const struct {
        const char *Name;
        mode_t Mode;  // of the data folder
        bool Tables;  // left there
        int Status;
        std::string Err;
    } cases[] = {
        {"sound tables in a folder others may write", 0777, true, 0, ""},
        {"no tables in a folder only root may write", 0755, false, 1,
         refused + data + " belongs to another user (root) and cannot be written (Permission denied)\n"},
        {"no tables in a folder others may write, root's lock in it", 0777, false, 1,
         refused + data +
             "/MelvaneDB.sqlite.lock belongs to another user (root) and cannot be written (Permission "
             "denied)\n"},
    };
    for (const auto &c : cases) {
        fs::remove_all(data);
        fs::remove(Work + "/source.ASC");
        const ProgramRun first = RunIn(MELVANE4_BINARY, {source, "-batch", "-a"});
        ASSERT_EQ(first.Status, 0) << c.Name << ": " << first;
        const std::string expected = ReadFileText(Work + "/source.ASC");
        fs::remove(Work + "/source.ASC");
        ASSERT_EQ(::chmod(data.c_str(), c.Mode), 0);
        if (!c.Tables) fs::remove(data + "/MelvaneDB.sqlite");
        // The settings are the user's own: only the data folder is root's.
        for (const auto &entry : fs::recursive_directory_iterator(Root + "/config"))
            ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
        ASSERT_EQ(::chown((Root + "/config").c_str(), user, user), 0);

        const ProgramRun run = RunIn(setpriv,
                                     {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                      "--clear-groups", MELVANE4_BINARY, source, "-batch", "-a"},
                                     "", -1, {"TMPDIR=" + scratch});
        EXPECT_EQ(run.Status, c.Status) << c.Name << ": " << run;
        EXPECT_EQ(run.Err, c.Err) << c.Name;
        if (c.Status == 0) {
            EXPECT_EQ(ReadFileText(Work + "/source.ASC"), expected) << c.Name;
        } else {
            EXPECT_FALSE(fs::exists(Work + "/source.ASC")) << c.Name;
        }
        // Root's again for the next case.
        for (const auto &entry : fs::recursive_directory_iterator(Root + "/config"))
            ASSERT_EQ(::lchown(entry.path().c_str(), 0, 0), 0);
    }
}

// The answers kept beside the tables serve the runs after they are written, and those runs
// write what a run that asked SQLite writes: ASCII, binary and RINEX of the bundled sample.
TEST_F(FoldersEndToEnd, RunsAnsweredFromTheKeptAnswersWriteTheSameBytes) {
    const std::string source = Work + "/sample.gps";
    fs::copy_file(std::string(MELVANE_SOURCE_DIR) + "/examples/sample.gps", source);
    const std::vector<std::vector<std::string>> runs = {{"-a"}, {"-b"}, {"-r"}};
    // Every output of the three runs by name; RINEX headers carry the run's time, fixed here.
    const auto convert = [&](const std::function<void()> &beforeEachRun = [] {}) {
        for (const auto &options : runs) {
            beforeEachRun();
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
    const std::string tables = Root + "/data/MelvaneDB.sqlite";
    const std::string answers = tables + ".answers";
    const auto setTablesTime = [&](std::chrono::seconds fromNow) {
        fs::last_write_time(tables, fs::file_time_type::clock::now() + fromNow);
    };
    const auto asked = convert([&] {
        // The first run copies the tables in; each later one finds them changed a moment ago
        // (a time ahead of the clock counts so), however long a slow build takes between runs.
        if (fs::exists(tables)) setTablesTime(std::chrono::hours(1));
    });
    EXPECT_GE(asked.size(), 3u);
    EXPECT_FALSE(fs::exists(answers)) << "tables changed just now are not settled yet";
    // Once the tables have been left alone a while, a run keeps its answers...
    setTablesTime(-std::chrono::hours(1));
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
        EXPECT_EQ(run.Err, c.Said ? file +
                                        " is a FIFO, not a regular file: settings are neither read nor saved this "
                                        "run; remove it\n"
                                  : "")
            << c.File;
        EXPECT_EQ(ReadFileText(Work + "/source.ASC"), ReadFileText(Work + "/first.ASC")) << c.File;
        fs::remove(file);
    }
}

// Anything at the settings file's name or at its lock's that is not a regular file of the run's
// user is said in one line that names it, and the settings are neither read nor saved: it is
// left where it is, never opened so as to wait, never replaced or removed. The run converts
// with the conversion's status. Its source is not the one the settings name, so a save would
// change them. Another user's file: the settings folder first used by root, then by another
// user (through setpriv).
TEST_F(FoldersEndToEnd, WhatIsNotTheUsersOwnFileAtTheSettingsNamesIsSaidAndLeftWhereItIs) {
    ASSERT_EQ(Convert("first").Status, 0);
    const std::string config = Root + "/config";
    const std::string settings = config + "/CurrentUser.settings";
    const std::string lock = settings + ".lock";
    const std::string saved = ReadFileText(settings);
    ASSERT_NE(saved.find("first.gps"), std::string::npos) << saved;
    ASSERT_TRUE(fs::is_regular_file(lock));
    // The settings folder as the first run left it, for each case to start from.
    const std::string firstConfig = Root + "/config.first";
    fs::copy(config, firstConfig, fs::copy_options::recursive);
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    const std::string expected = ReadFileText(Work + "/first.ASC");
    // Every file of the settings folder: its kind, its owner and what a regular one holds.
    const auto contents = [&] {
        std::vector<std::string> files;
        for (const auto &entry : fs::directory_iterator(config)) {
            struct stat info {};
            ::lstat(entry.path().c_str(), &info);
            files.push_back(entry.path().filename().string() + " " + std::to_string(info.st_mode & S_IFMT) + " " +
                            std::to_string(info.st_uid) +
                            (S_ISREG(info.st_mode) ? " " + ReadFileText(entry.path()) : std::string()));
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto socketAt = [](const std::string &path) { ASSERT_EQ(MakeSocketAt(path), 0) << path; };
    const std::string elsewhere = Root + "/elsewhere.fifo";
    const struct {
        const char *Kind;
        std::function<void(const std::string &path)> Make;
        fs::file_type Reached;  // what the name leads to, through a link
    } kinds[] = {
        {"a socket", socketAt, fs::file_type::socket},
        {"a FIFO", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a folder", [](const std::string &p) { fs::create_directories(p + "/inside"); }, fs::file_type::directory},
        {"a link to a FIFO",
         [&](const std::string &p) {
             ASSERT_EQ(::mkfifo(elsewhere.c_str(), 0600), 0);
             fs::create_symlink(elsewhere, p);
         },
         fs::file_type::fifo},
    };
    constexpr uid_t user = 64126;
    const std::string setpriv = "/usr/bin/setpriv";
    const bool asAnotherUser = ::geteuid() == 0 && fs::exists(setpriv);
    struct Case {
        std::string Name;
        std::function<void()> Make;  // in the settings folder as the first run left it
        bool AsUser;                 // the run is another user's; the first run was root's
        std::string File;            // what is left where it is
        fs::file_type Reached;
        std::string Said;
    };
    std::vector<Case> cases;
    for (const std::string &file : {settings, lock})
        for (const auto &k : kinds)
            cases.push_back({k.Kind + std::string(" at ") + file, [&, file] { k.Make(file); }, false, file, k.Reached,
                             file + " is " + k.Kind +
                                 ", not a regular file: settings are neither read nor saved this run; remove it\n"});
    // Root's settings folder as root left it: the file is root's, and the lock.
    cases.push_back({"another user's settings file", [] {}, true, settings, fs::file_type::regular,
                     settings + " belongs to another user (root): settings are neither read nor saved this run\n"});
    // The folder and the settings given to the user, the lock left root's.
    cases.push_back({"another user's lock",
                     [&] {
                         for (const std::string &path : {config, settings})
                             ASSERT_EQ(::chown(path.c_str(), user, user), 0);
                     },
                     true, lock, fs::file_type::regular,
                     lock + " belongs to another user (root): settings are neither read nor saved this run\n"});
    // The user's own link, to root's settings.
    cases.push_back(
        {"a link to another user's settings file",
         [&] {
             fs::remove(settings);
             fs::create_symlink(firstConfig + "/CurrentUser.settings", settings);
             ASSERT_EQ(::lchown(settings.c_str(), user, user), 0);
             for (const std::string &path : {config, lock}) ASSERT_EQ(::chown(path.c_str(), user, user), 0);
         },
         true, settings, fs::file_type::regular,
         settings + " is a link to another user's file (root): settings are neither read nor saved this run\n"});
    bool skipped = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.AsUser && !asAnotherUser) {
            skipped = true;
            continue;
        }
        fs::remove_all(config);
        fs::copy(firstConfig, config, fs::copy_options::recursive);
        fs::remove(elsewhere);
        fs::remove(Work + "/source.ASC");
        if (!c.AsUser) fs::remove(c.File);
        c.Make();
        std::vector<std::string> arguments{source, "-batch", "-a"};
        std::vector<std::string> environment;
        std::string program = MELVANE4_BINARY;
        if (c.AsUser) {
            // The user may write the outputs and use the tables; only the settings are root's.
            for (const std::string &path : {Root, config}) ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
            ASSERT_EQ(::chmod(Work.c_str(), 0777), 0);
            ASSERT_EQ(::chmod(source.c_str(), 0644), 0);
            for (const auto &entry : fs::recursive_directory_iterator(Root + "/data"))
                ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
            ASSERT_EQ(::chown((Root + "/data").c_str(), user, user), 0);
            const std::string scratch = Root + "/scratch";
            fs::create_directories(scratch);
            ASSERT_EQ(::chmod(scratch.c_str(), 01777), 0);
            environment.push_back("TMPDIR=" + scratch);
            arguments.insert(arguments.begin(), {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                                 "--clear-groups", program});
            program = setpriv;
        }
        const std::vector<std::string> before = contents();
        const StartedProgram started = StartIn(program, arguments, "", -1, environment);
        const bool ended = EndsWithin(started, 10);
        const ProgramRun run = FinishProgram(started);
        EXPECT_TRUE(ended) << "the run was held";
        EXPECT_EQ(run.Status, 0) << run;
        EXPECT_EQ(run.Err, c.Said);
        EXPECT_EQ(ReadFileText(Work + "/source.ASC"), expected);
        EXPECT_EQ(contents(), before) << "the settings folder changed";
        EXPECT_EQ(fs::status(c.File).type(), c.Reached);
    }
    if (skipped) GTEST_SKIP() << "another user's files need root and " << setpriv;
}

// A link at the settings file's name to a file of the user's own is no obstacle: the settings
// are read through it, and the save replaces the link with the settings file, leaving the file
// it led to as it was.
TEST_F(FoldersEndToEnd, ALinkAtTheSettingsNameToTheUsersOwnFileIsReadThrough) {
    ASSERT_EQ(Convert("first").Status, 0);
    const std::string settings = Root + "/config/CurrentUser.settings";
    const std::string linked = Root + "/linked.settings";
    fs::rename(settings, linked);
    // A value only the linked file holds.
    std::ofstream(linked, std::ios::app) << "\n[SOFTWARE\\Quarlen Inc.\\Elsewhere]\n\"Mark\" = string \"linked\"\n";
    const std::string before = ReadFileText(linked);
    fs::create_symlink(linked, settings);
    const ProgramRun run = Convert("source");
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(fs::symlink_status(settings).type(), fs::file_type::regular);
    const std::string after = ReadFileText(settings);
    EXPECT_NE(after.find("\"Mark\" = string \"linked\""), std::string::npos) << after;
    EXPECT_NE(after.find("source.gps"), std::string::npos) << after;
    EXPECT_EQ(ReadFileText(linked), before);
}

// Every other name the start opens in the data, settings and installed tables' folders, with a
// FIFO in its place: SQLite opens the tables' journal itself (-journal, -wal, -shm), here and
// beside the installed tables, and would wait there for a writer. None holds the start: one
// line names it, and the FIFO is left where it is. What guards the tables (their lock, the
// installed set, SQLite's files) ends the start with the status of tables that cannot be used;
// the settings' lock only stops the settings being read and saved. The runs ask SQLite itself: the
// tables are new, so nothing of them is kept yet.
TEST_F(FoldersEndToEnd, AFifoAtANameTheStartOpensIsRefusedWithoutWaiting) {
    const std::string share = Root + "/share";
    fs::create_directories(share);
    fs::copy_file(std::string(MELVANE_SHARE_DIR_BUILD) + "/MelvaneDB.sqlite", share + "/MelvaneDB.sqlite");
    const std::vector<std::string> environment{"MELVANE_SHARE_DIR=" + share};
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    ASSERT_EQ(RunIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1, environment).Status, 0);
    const std::string expected = ReadFileText(Work + "/source.ASC");
    // The installed tables, put back after the case that takes their name.
    const std::string installed = Root + "/installed.sqlite";
    fs::copy_file(share + "/MelvaneDB.sqlite", installed);
    const std::string tablesRefused = "The definition tables cannot be used: ";
    const std::string settings = Root + "/config/CurrentUser.settings";
    const std::string removeIt = "remove it";
    const struct {
        std::string File;
        int Status;
        std::string Err;     // before the name
        std::string Remedy;  // after it
    } cases[] = {
        {"/data/MelvaneDB.sqlite-journal", 1, tablesRefused, removeIt},
        {"/data/MelvaneDB.sqlite-wal", 1, tablesRefused, removeIt},
        {"/data/MelvaneDB.sqlite-shm", 1, tablesRefused, removeIt},
        {"/data/MelvaneDB.sqlite.lock", 1, tablesRefused, removeIt},
        {"/share/MelvaneDB.sqlite", 1, tablesRefused, removeIt},
        {"/share/MelvaneDB.sqlite-journal", 1, tablesRefused, removeIt},
        {"/config/CurrentUser.settings.lock", 0, "", "settings are neither read nor saved this run; " + removeIt},
    };
    for (const auto &c : cases) {
        const std::string file = Root + c.File;
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
        // With no settings yet, the run saves them, under their lock.
        fs::remove(settings);
        fs::remove(Work + "/source.ASC");
        const StartedProgram started = StartIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1, environment);
        const bool ended = EndsWithin(started, 10);
        const ProgramRun run = FinishProgram(started);
        EXPECT_TRUE(ended) << c.File << " held the start";
        EXPECT_EQ(run.Status, c.Status) << c.File << ": " << run;
        EXPECT_EQ(run.Err, c.Err + file + " is a FIFO, not a regular file: " + c.Remedy + "\n") << c.File;
        EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::fifo) << c.File;
        if (c.Status == 0)
            EXPECT_EQ(ReadFileText(Work + "/source.ASC"), expected) << c.File;
        else
            EXPECT_FALSE(fs::exists(Work + "/source.ASC")) << c.File;
        fs::remove(file);
        if (!fs::exists(share + "/MelvaneDB.sqlite")) fs::copy_file(installed, share + "/MelvaneDB.sqlite");
    }
}

// A FIFO (or anything else that is not a regular file) at the definition tables' own name is
// refused at once, in a console run and in a window start alike: one line names it and says
// what to do, and the program ends with the status of tables that cannot be used. The window
// start shows the line in a box as well, which waits for the user: the line is on standard error
// at once. The FIFO is left where it is.
TEST_F(FoldersEndToEnd, AFifoAtTheTablesNameIsRefusedWithoutWaiting) {
    const std::string tables = Root + "/data/MelvaneDB.sqlite";
    ASSERT_EQ(::mkfifo(tables.c_str(), 0600), 0);
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    const std::string line = "The definition tables cannot be used: " + tables +
                             " is a FIFO, not a regular file: remove it, and the next run copies the installed "
                             "tables in its place\n";
    {
        const StartedProgram started = StartIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1);
        const bool ended = EndsWithin(started, 10);
        const ProgramRun run = FinishProgram(started);
        EXPECT_TRUE(ended) << "waited for a writer";
        EXPECT_EQ(run.Status, 1) << run;
        EXPECT_EQ(run.Err, line);
    }
#ifdef MELVANE4_HANDS_WINDOW_STARTS_ON
    {
        const StartedProgram started = StartIn(MELVANE4_BINARY, {source}, "", -1, {"QT_QPA_PLATFORM=offscreen"});
        bool said = false;
        for (int i = 0; i < 1000 && !said && !HasEnded(started); ++i) {
            said = ReadFileText(started.ErrPath).find(line) != std::string::npos;
            if (!said) ::usleep(10000);
        }
        const bool boxWaits = !HasEnded(started);
        const ProgramRun run = InterruptProgram(started, SIGTERM);
        EXPECT_TRUE(said) << run;
        EXPECT_TRUE(boxWaits) << run;
    }
#endif
    EXPECT_EQ(fs::status(tables).type(), fs::file_type::fifo);
    EXPECT_FALSE(fs::exists(Work + "/source.ASC"));
}

// Tables that cannot be read when a start checks them (an open, a read, a lock or a look at the
// file that fails, aimed at the tables alone) are no damage: the start ends with one line that
// names them and the reason, status 1, and they are neither set aside nor copied again; the
// user's marks stay, and nothing is written beside them. SQLite says "malformed" of some reads
// that failed, and the integrity check lists others among its findings: read failures still.
TEST_F(FoldersEndToEnd, TablesThatCannotBeReadAreRefusedAndLeftAsTheyAre) {
    if (const std::string missing = StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    const std::string data = Root + "/data";
    const std::string tables = data + "/MelvaneDB.sqlite";
    ASSERT_EQ(RunIn(MELVANE4_BINARY, {source, "-batch", "-a"}).Status, 0);
    fs::remove(Work + "/source.ASC");
    // One mark of each kind, made since the tables were last found sound: a start checks them.
    ASSERT_EQ(ExecuteSql(tables,
                         "UPDATE MessageDef SET ASCIISel = 1, BinarySel = 1, CompressedSel = 1 "
                         "WHERE MessageName = 'RANGE'"),
              "");
    const std::string before = ReadFileText(tables);
    const std::vector<std::string> names = FolderNames(data);
    const std::string ioError = "disk I/O error (Input/output error)";
    const struct {
        const char *Injection;
        std::string Reason;
    } cases[] = {
        {"openat:error=EIO", "unable to open database file (Input/output error)"},
        {"openat:error=EMFILE", "unable to open database file (Too many open files)"},
        // The header's change counter, which SQLite then calls malformed.
        {"pread64:error=EIO:when=3", ioError},
        // A page of the integrity check, among its findings.
        {"pread64:error=EIO:when=4", ioError},
        // The first read lock.
        {"fcntl:error=EIO:when=1", ioError},
        // Whether they are there at all.
        {"newfstatat,statx:error=EIO", "Input/output error"},
    };
    for (const auto &c : cases) {
        const ProgramRun run =
            RunIn(StraceProgram, InjectedRun({tables}, {c.Injection}, MELVANE4_BINARY, {source, "-batch", "-a"}));
        EXPECT_EQ(run.Status, 1) << c.Injection << ": " << run;
        EXPECT_EQ(run.Err, "The definition tables cannot be used: cannot read " + tables + ": " + c.Reason + "\n")
            << c.Injection;
        EXPECT_TRUE(ReadFileText(tables) == before) << c.Injection << ": the tables changed";
        EXPECT_EQ(FolderNames(data), names) << c.Injection;
        EXPECT_FALSE(fs::exists(Work + "/source.ASC")) << c.Injection;
        // Whatever a wrong start put in their place, the next case starts from the user's tables.
        WriteBytesFile(tables, conversion::Bytes(before.begin(), before.end()));
        for (const std::string &name : FolderNames(data))
            if (std::find(names.begin(), names.end(), name) == names.end()) fs::remove(data + "/" + name);
    }
}

// An installed set that cannot be read is not newer: sound tables are used as they are and the
// source converts, one line naming the installed set and the reason; nothing is written beside the
// tables (no stamp either: the next start looks at the installed set again).
TEST_F(FoldersEndToEnd, AnInstalledSetThatCannotBeReadLeavesSoundTablesAsTheyAre) {
    if (const std::string missing = StraceMissing(Root); !missing.empty()) GTEST_SKIP() << missing;
    const std::string share = Root + "/share";
    fs::create_directories(share);
    const std::string installed = share + "/MelvaneDB.sqlite";
    fs::copy_file(std::string(MELVANE_SHARE_DIR_BUILD) + "/MelvaneDB.sqlite", installed);
    const std::vector<std::string> environment{"MELVANE_SHARE_DIR=" + share};
    const std::string source = Work + "/source.gps";
    WriteBytesFile(source, SmallRangeSource());
    ASSERT_EQ(RunIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1, environment).Status, 0);
    const std::string expected = ReadFileText(Work + "/source.ASC");
    fs::remove(Work + "/source.ASC");
    const std::string data = Root + "/data";
    const std::string tables = data + "/MelvaneDB.sqlite";
    ASSERT_EQ(ExecuteSql(tables,
                         "UPDATE MessageDef SET ASCIISel = 1, BinarySel = 1, CompressedSel = 1 "
                         "WHERE MessageName = 'RANGE'"),
              "");
    // Left alone long enough to be stamped by a start that finds them sound and current.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const std::string before = ReadFileText(tables);
    const std::string stamp = tables + ".verified";
    ASSERT_FALSE(fs::exists(stamp));

    const ProgramRun run =
        RunIn(StraceProgram, InjectedRun({installed}, {"pread64:error=EIO"}, MELVANE4_BINARY, {source, "-batch", "-a"}),
              "", -1, environment);
    EXPECT_EQ(run.Status, 0) << run;
    EXPECT_EQ(run.Err, "The installed definition tables " + installed +
                           " cannot be read: disk I/O error (Input/output error); the definition tables " + tables +
                           " are used as they are.\n");
    EXPECT_EQ(ReadFileText(Work + "/source.ASC"), expected);
    EXPECT_TRUE(ReadFileText(tables) == before) << "the tables were replaced";
    EXPECT_FALSE(fs::exists(stamp));

    const ProgramRun again = RunIn(MELVANE4_BINARY, {source, "-batch", "-a"}, "", -1, environment);
    EXPECT_EQ(again.Status, 0) << again;
    EXPECT_EQ(again.Err, "");
    EXPECT_TRUE(ReadFileText(tables) == before) << "the tables were replaced";
    EXPECT_TRUE(fs::exists(stamp));
}

}  // namespace
}  // namespace melvane::test
