#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/MessageBox.h"
#include "platform/Settings.h"
#include "tests/app/shell/ShellFixture.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

using SettingsTest = ShellTest;

// What a child process did: its wait status, and what it wrote on stderr.
struct ChildRun {
    int Status = -1;
    std::string Err;
};

// Runs body in a forked child whose stderr is a pipe, which a limit on file sizes spares; what
// body returns is the child's exit status.
ChildRun RunInChild(const std::function<int()> &body) {
    ChildRun run;
    int pipe[2];
    if (::pipe(pipe) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], 2);
        ::_exit(body());
    }
    ::close(pipe[1]);
    if (pid > 0) run.Err = ReadDescriptor(pipe[0]);
    ::close(pipe[0]);
    if (pid < 0 || ::waitpid(pid, &run.Status, 0) != pid) run.Status = -1;
    return run;
}

TEST_F(SettingsTest, TypedValuesSurviveAFreshRegistryObject) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Quarlen Inc.\\Test", true));
        registry.WriteInteger("Number", -42);
        registry.WriteInteger("Max", 2147483647);
        registry.WriteString("NumberAsText", "1");
        registry.WriteString("Awkward", "quote \" back\\slash\r\nsecond line\ttab \x01 end");
        registry.WriteString("Empty", "");
    }
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\software\\QUARLEN INC.\\test\\"));
    EXPECT_EQ(registry.GetDataType("Number"), SettingsType::Integer);
    EXPECT_EQ(registry.ReadInteger("number"), -42);
    EXPECT_EQ(registry.ReadInteger("Max"), 2147483647);
    EXPECT_EQ(registry.GetDataType("NumberAsText"), SettingsType::String);
    EXPECT_EQ(registry.ReadString("NumberAsText"), "1");
    EXPECT_THROW(registry.ReadInteger("NumberAsText"), SettingsError);
    EXPECT_THROW(registry.ReadString("Number"), SettingsError);
    EXPECT_EQ(registry.ReadString("Awkward"), "quote \" back\\slash\r\nsecond line\ttab \x01 end");
    EXPECT_TRUE(registry.ValueExists("Empty"));
    EXPECT_EQ(registry.ReadString("Empty"), "");
    // Missing values: a text reads empty, a number is an error.
    EXPECT_FALSE(registry.ValueExists("Missing"));
    EXPECT_EQ(registry.GetDataType("Missing"), SettingsType::None);
    EXPECT_EQ(registry.ReadString("Missing"), "");
    EXPECT_THROW(registry.ReadInteger("Missing"), SettingsError);
    // The key was created with its parents, in the case first given.
    EXPECT_TRUE(registry.KeyExists("Software\\Quarlen Inc."));
    EXPECT_EQ(registry.CurrentKey(), "SOFTWARE\\Quarlen Inc.\\Test");
}

TEST_F(SettingsTest, FileIsReadableTextAndParsesBackTheSame) {
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("A\\B", true));
        registry.WriteString("Name", "line1\r\nline2");
        registry.WriteInteger("Flag", 1);
    }
    const std::string text = ReadFile(SettingsFilePath(RegistryRoot::CurrentUser));
    EXPECT_NE(text.find("[A\\B]\n\"Name\" = string \"line1\\r\\nline2\"\n\"Flag\" = int32 1\n"), std::string::npos)
        << text;
    const SettingsDocument doc = SettingsDocument::Parse(text);
    EXPECT_TRUE(doc.SkippedLines.empty());
    EXPECT_EQ(doc.Serialize("Melvane settings, current user. Written by the program."), text);
}

TEST_F(SettingsTest, MalformedLinesAreSkippedAndTheRestIsKept) {
    const std::string text =
        "; comment\n"
        "\"Orphan\" = int32 1\n"  // before any key
        "[K]\n"
        "\"Good\" = int32 7\n"
        "\"TooBig\" = int32 2147483648\n"
        "\"BadType\" = dword 1\n"
        "\"Unterminated\" = string \"abc\n"
        "\"BadEscape\" = string \"a\\qb\"\n"
        "\"Trailing\" = int32 5 x\n"
        "\"Text\" = string \"ok\"\n";
    const SettingsDocument doc = SettingsDocument::Parse(text);
    EXPECT_EQ(doc.SkippedLines.size(), 6u);
    const auto *key = doc.FindKey("k");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->Values.size(), 2u);
    EXPECT_EQ(std::get<std::int32_t>(*SettingsDocument::FindValue(*key, "good")), 7);
    EXPECT_EQ(std::get<std::string>(*SettingsDocument::FindValue(*key, "TEXT")), "ok");
}

TEST_F(SettingsTest, ReadOnlyAccessNeitherCreatesNorWrites) {
    TRegistry registry;
    registry.SetAccess(RegistryAccess::ReadOnly);
    EXPECT_FALSE(registry.OpenKey("Missing\\Key", true));
    EXPECT_FALSE(fs::exists(SettingsFilePath(RegistryRoot::CurrentUser)));
    registry.SetAccess(RegistryAccess::ReadWrite);
    ASSERT_TRUE(registry.OpenKey("Present", true));
    registry.SetAccess(RegistryAccess::ReadOnly);
    ASSERT_TRUE(registry.OpenKey("Present", false));
    EXPECT_THROW(registry.WriteString("X", "y"), SettingsError);
    TRegistry closed;
    EXPECT_THROW(closed.WriteString("X", "y"), SettingsError);
}

TEST_F(SettingsTest, RootsAreSeparateFiles) {
    TRegistry user(RegistryRoot::CurrentUser);
    ASSERT_TRUE(user.OpenKey("Shared", true));
    user.WriteString("Where", "user");
    TRegistry machine(RegistryRoot::LocalMachine);
    EXPECT_FALSE(machine.OpenKey("Shared", false));
    ASSERT_TRUE(machine.OpenKey("Shared", true));
    machine.WriteString("Where", "machine");
    ASSERT_TRUE(user.OpenKey("Shared", false));
    EXPECT_EQ(user.ReadString("Where"), "user");
    EXPECT_NE(SettingsFilePath(RegistryRoot::CurrentUser), SettingsFilePath(RegistryRoot::LocalMachine));
}

TEST_F(SettingsTest, WritesOfTwoRegistryObjectsBothSurvive) {
    TRegistry first;
    TRegistry second;
    ASSERT_TRUE(first.OpenKey("K", true));
    ASSERT_TRUE(second.OpenKey("K", true));
    first.WriteString("A", "1");
    second.WriteString("B", "2");  // its snapshot predates A
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey("K", false));
    EXPECT_EQ(reader.ReadString("A"), "1");
    EXPECT_EQ(reader.ReadString("B"), "2");
}

// Within a session a file is read when first used and written once, at the end, and only
// when its content changed.
TEST_F(SettingsTest, SessionReadsOnceAndWritesOnlyWhatChanged) {
    const std::string file = SettingsFilePath(RegistryRoot::CurrentUser);
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("K", true));
        registry.WriteString("A", "1");
    }
    const std::string before = ReadFile(file);
    struct stat first {};
    ASSERT_EQ(::stat(file.c_str(), &first), 0);

    const SettingsFileActivity start = GetSettingsFileActivity();
    {
        SettingsSession session;
        for (int i = 0; i < 20; ++i) {
            TRegistry registry;
            ASSERT_TRUE(registry.OpenKey("K", true));
            EXPECT_EQ(registry.ReadString("A"), "1");
            registry.WriteString("A", "1");  // the same value: no change
            EXPECT_TRUE(registry.KeyExists("K"));
        }
    }
    SettingsFileActivity now = GetSettingsFileActivity();
    EXPECT_EQ(now.Reads - start.Reads, 1);
    EXPECT_EQ(now.Writes - start.Writes, 0);
    struct stat second {};
    ASSERT_EQ(::stat(file.c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);  // not even replaced by an equal copy

    {
        SettingsSession session;
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("K", true));
        registry.WriteString("A", "2");
        registry.WriteString("B", "3");
        ASSERT_TRUE(registry.DeleteValue("B"));
        // Seen at once by every registry object of the run, written only at the end.
        TRegistry other;
        ASSERT_TRUE(other.OpenKey("K", false));
        EXPECT_EQ(other.ReadString("A"), "2");
        EXPECT_EQ(ReadFile(file), before);
    }
    const SettingsFileActivity after = GetSettingsFileActivity();
    EXPECT_EQ(after.Writes - now.Writes, 1);
    TRegistry reader;
    ASSERT_TRUE(reader.OpenKey("K", false));
    EXPECT_EQ(reader.ReadString("A"), "2");
    EXPECT_FALSE(reader.ValueExists("B"));
}

// Another process's writes made while a run goes on survive the run's own write.
TEST_F(SettingsTest, SessionKeepsWhatOthersWroteMeanwhile) {
    SettingsSession session;
    TRegistry mine;
    ASSERT_TRUE(mine.OpenKey("Mine", true));
    mine.WriteString("Value", "from this run");
    // Another process: a file written behind this session's back.
    WriteFile(SettingsFilePath(RegistryRoot::CurrentUser),
              "[Theirs]\n\"Value\" = string \"from another run\"\n[Mine]\n\"Old\" = int32 4\n");
    std::string error;
    ASSERT_TRUE(session.Flush(&error)) << error;
    const SettingsDocument doc = SettingsDocument::Parse(ReadFile(SettingsFilePath(RegistryRoot::CurrentUser)));
    ASSERT_NE(doc.FindKey("Theirs"), nullptr);
    EXPECT_EQ(std::get<std::string>(*SettingsDocument::FindValue(*doc.FindKey("Theirs"), "Value")), "from another run");
    ASSERT_NE(doc.FindKey("Mine"), nullptr);
    EXPECT_EQ(std::get<std::string>(*SettingsDocument::FindValue(*doc.FindKey("Mine"), "Value")), "from this run");
    EXPECT_EQ(std::get<std::int32_t>(*SettingsDocument::FindValue(*doc.FindKey("Mine"), "Old")), 4);
}

// Settings that cannot be written at the end of a run (a full disk: here a limit on the size
// of the files the process writes) are said on stderr, one line per file naming it and the
// reason. The session runs in a child process whose stderr is a pipe, which the limit spares.
TEST_F(SettingsTest, SettingsThatCannotBeWrittenAreSaid) {
    const ChildRun child = RunInChild([] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limited{64, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) return 2;
        {
            SettingsSession session;
            for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
                TRegistry registry(root);
                if (!registry.OpenKey("K", true)) ::_exit(3);
                registry.WriteString("Long", std::string(200, 'x'));
            }
        }
        return 0;
    });
    EXPECT_TRUE(WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0) << child.Status;
    const std::string &said = child.Err;
    EXPECT_EQ(said, "The settings were not saved: cannot write " + SettingsFilePath(RegistryRoot::CurrentUser) +
                        ": File too large\n"
                        "The settings were not saved: cannot write " +
                        SettingsFilePath(RegistryRoot::LocalMachine) + ": File too large\n");
    EXPECT_FALSE(fs::exists(SettingsFilePath(RegistryRoot::CurrentUser)));
}

// A FIFO at a settings file's name or at its lock's, there when the run starts or made while it
// goes on, is left where it is, with one line that names it and says what became of the
// settings: found at the start, they are neither read nor saved; found only at the save, they
// were read and are not saved. Each root alike. The session runs in a child process whose
// stderr is a pipe; an alarm ends a child held by the FIFO.
TEST_F(SettingsTest, AFifoAtASettingsNameIsLeftAndSaidWhenFirstFound) {
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
        const std::string file = SettingsFilePath(root);
        for (const std::string &fifo : {file, file + ".lock"}) {
            for (const bool duringTheRun : {false, true}) {
                SCOPED_TRACE(fifo + (duringTheRun ? ", made during the run" : ", there at its start"));
                fs::remove_all(ConfigDir);
                {
                    TRegistry registry(root);
                    ASSERT_TRUE(registry.OpenKey("K", true));
                    registry.WriteString("Old", "1");
                }
                const std::string saved = ReadFile(file);
                if (!duringTheRun) {
                    fs::remove(fifo);
                    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                }
                const ChildRun child = RunInChild([&] {
                    ::alarm(10);
                    bool read = false;
                    {
                        SettingsSession session;
                        TRegistry registry(root);
                        read = registry.OpenKey("K", false) && registry.ReadString("Old") == "1";
                        if (duringTheRun && (::unlink(fifo.c_str()) != 0 || ::mkfifo(fifo.c_str(), 0600) != 0))
                            ::_exit(3);
                        if (!registry.OpenKey("K", true)) ::_exit(4);
                        registry.WriteString("New", "2");
                    }
                    return read ? 0 : 1;
                });
                const int status = child.Status;
                const std::string &said = child.Err;
                ASSERT_TRUE(WIFEXITED(status)) << "held by the FIFO: " << status;
                EXPECT_EQ(WEXITSTATUS(status), duringTheRun ? 0 : 1) << "0: the settings were read";
                EXPECT_EQ(said, fifo + " is a FIFO, not a regular file: settings are " +
                                    (duringTheRun ? "not saved" : "neither read nor saved") + " this run; remove it\n");
                EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
                if (fifo != file) {
                    EXPECT_EQ(ReadFile(file), saved);
                }
                EXPECT_EQ(FolderNames(ConfigDir).size(), 2u) << "a temporary file was left";
            }
        }
    }
}

// A settings file that is there and cannot be read (here more than the 16 MiB read, which stops
// root too) is said once, however often it is asked for, in a warning box that names it and why:
// its settings are not read, and what the session changes is not saved over it. Each root alike,
// and config.ini, which is only read. Each runs in a child process, whose boxes go to its stderr
// here, so that what one said is not taken for said in the next.
TEST_F(SettingsTest, ASettingsFileThatCannotBeReadIsSaidOnceAndNotWrittenOver) {
    const auto boxesOnStderr = [] {
        SetMessageBoxHandler([](const std::string &text, const std::string &caption, MessageIcon icon) {
            std::fprintf(stderr, "%s (%s): %s\n", caption.c_str(),
                         icon == MessageIcon::Warning ? "warning" : "another icon", text.c_str());
        });
    };
    // Its first lines as a file that could be read, then more than is read.
    std::string tooLarge = "[K]\n\"Old\" = string \"1\"\n[VERSION]\nAviation=5\n";
    tooLarge.resize((std::size_t{16} << 20) + 1, ';');
    const std::string notRead = " cannot be read (File too large: over 16 MiB): settings are ";
    for (const RegistryRoot root : {RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
        const std::string file = SettingsFilePath(root);
        SCOPED_TRACE(file);
        WriteFile(file, tooLarge);
        const ChildRun child = RunInChild([&] {
            boxesOnStderr();
            bool read = false;
            {
                SettingsSession session;
                for (int i = 0; i < 3; ++i) {
                    TRegistry registry(root);
                    read = read || (registry.OpenKey("K", false) && registry.ValueExists("Old"));
                    if (!registry.OpenKey("K", true)) return 4;
                    registry.WriteString("New", "2");
                }
            }
            return read ? 1 : 0;
        });
        EXPECT_TRUE(WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0) << child.Status;
        EXPECT_EQ(child.Err, "Melvane (warning): " + file + notRead + "neither read nor saved this run\n");
        EXPECT_TRUE(ReadFile(file) == tooLarge) << "written over";
    }
    const std::string ini = Root + "/config.ini";
    WriteFile(ini, tooLarge);
    const ChildRun child = RunInChild([&] {
        boxesOnStderr();
        int found = 0;
        for (int i = 0; i < 3; ++i) found += ReadProfileInt(ini, "VERSION", "Aviation", 0);
        return found;
    });
    EXPECT_TRUE(WIFEXITED(child.Status) && WEXITSTATUS(child.Status) == 0) << child.Status;
    EXPECT_EQ(child.Err, "Melvane (warning): " + ini + notRead + "not read from it\n");
}

// Writers that run at once, without a session, each add their value; none is lost.
TEST_F(SettingsTest, ConcurrentWritersLoseNothing) {
    constexpr int writers = 8;
    constexpr int values = 10;
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int code = 0;
            try {
                for (int v = 0; v < values; ++v) {
                    TRegistry registry;
                    if (!registry.OpenKey("Shared\\W" + std::to_string(w), true)) code = 1;
                    registry.WriteInteger("V" + std::to_string(v), v);
                }
            } catch (...) {
                code = 2;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    TRegistry reader;
    for (int w = 0; w < writers; ++w) {
        ASSERT_TRUE(reader.OpenKey("Shared\\W" + std::to_string(w), false)) << w;
        for (int v = 0; v < values; ++v) EXPECT_EQ(reader.ReadInteger("V" + std::to_string(v)), v);
    }
}

TEST_F(SettingsTest, AtomicWriteReplacesTheFileInsteadOfRewritingIt) {
    const std::string path = ConfigDir + "/file.settings";
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "old content\n", &error)) << error;
    // A second name for the old file: an in-place rewrite would change what it shows.
    const std::string oldLink = Root + "/old-link";
    fs::create_hard_link(path, oldLink);
    ASSERT_TRUE(WriteFileAtomically(path, "new\n", &error)) << error;
    EXPECT_EQ(ReadFile(path), "new\n");
    EXPECT_EQ(ReadFile(oldLink), "old content\n");
    // Nothing but the file itself is left in the folder.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(ConfigDir)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"file.settings"});
}

TEST_F(SettingsTest, AtomicWriteReportsAFolderThatCannotBeMade) {
    WriteFile(Root + "/plain-file", "x");
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(Root + "/plain-file/sub/settings", "data", &error));
    EXPECT_FALSE(error.empty());
    // The registry object turns the failure into an error of the write.
    setenv("MELVANE_CONFIG_DIR", (Root + "/plain-file/sub").c_str(), 1);
    TRegistry registry;
    EXPECT_THROW(registry.OpenKey("K", true), SettingsError);
    EXPECT_EQ(ReadFile(Root + "/plain-file"), "x");
}

TEST_F(SettingsTest, ConfigFolderFollowsTheOverrideThenXdg) {
    const char *home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    struct Restore {
        std::string Home;
        ~Restore() {
            if (Home.empty())
                unsetenv("HOME");
            else
                setenv("HOME", Home.c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
        }
    } restore{savedHome};
    EXPECT_EQ(ConfigFolder(), ConfigDir);
    unsetenv("MELVANE_CONFIG_DIR");
    setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
    EXPECT_EQ(ConfigFolder(), "/xdg/config/Quarlen Inc.");
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(ConfigFolder(), "/home/someone/.config/Quarlen Inc.");
}

TEST_F(SettingsTest, ProfileIntegers) {
    struct Case {
        const char *Text;  // nullptr: no file
        int Expected;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"[VERSION]\nAviation=5\n", 5},
        {"[VERSION]\nAviation=0\n", 0},
        {"[version]\n  aviation = 7 ; note\n", 7},
        {"[VERSION]\nAviation=-3\n", -3},
        {"[VERSION]\nAviation=abc\n", 0},
        {"[VERSION]\nAviation=\n", 0},  // empty value: the default
        {"[OTHER]\nAviation=5\n[VERSION]\nMode=1\n", 0},
        {"\xEF\xBB\xBF[VERSION]\r\nAviation=9\r\n", 9},
        {"[VERSION]\nAviation=\"4\"\n", 4},
    };
    const std::string file = Root + "/config.ini";
    for (const Case &c : cases) {
        fs::remove(file);
        if (c.Text != nullptr) WriteFile(file, c.Text);
        EXPECT_EQ(ReadProfileInt(file, "VERSION", "Aviation", 0), c.Expected) << (c.Text ? c.Text : "(no file)");
    }
    WriteFile(file, "[VERSION]\n");
    EXPECT_EQ(ReadProfileInt(file, "VERSION", "Aviation", 11), 11);
}

}  // namespace
}  // namespace melvane::test
