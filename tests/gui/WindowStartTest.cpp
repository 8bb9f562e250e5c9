// The window program started as from a launcher, where nobody reads standard error: whatever
// stops its start (the data folder, the definition tables) and whatever it notices on the way
// is said in message boxes, in the middle of the screen, before any window shows; a start that
// cannot go on then ends with status 1 and never shows its window. Each start runs in a child
// process of its own, since it makes the process's one Qt application; the child reports what
// it saw to the suite, which makes no application of its own.
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/WindowRun.h"
#include "platform/DataFolder.h"
#include "platform/DbTables.h"
#include "database/Dbmanager.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/Deadline.h"
#include "tests/support/Processes.h"

namespace melvane::test {
namespace {

namespace fs = std::filesystem;

// What the child saw, one record after another: each message box as it opened, and the main
// window once it showed.
struct SeenBox {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    std::string Caption;
    std::string Text;
    bool OwnedByNoWindow = false;
    bool Centred = false;          // in the middle of the screen's free area
    bool WindowShownOver = false;  // the main window showed under it
};

struct SeenStart {
    int Status = -1;
    std::vector<SeenBox> Boxes;
    bool WindowShown = false;
    bool BoxBeforeWindow = true;  // no box came after the window showed
    std::string LocaleThen;       // the C library's, once the window showed
    std::string Err;              // the start's standard error
};

// The child's side. Fields of a record are split by 0x1f, records by 0x1e.
constexpr char FieldEnd = '\x1f';
constexpr char RecordEnd = '\x1e';
int SeenFd = -1;

void Report(const std::vector<std::string> &fields) {
    std::string record;
    for (const std::string &field : fields) record += field + FieldEnd;
    record += RecordEnd;
    [[maybe_unused]] const ssize_t written = ::write(SeenFd, record.data(), record.size());
}

QWidget *ShownMainWindow() {
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("MainForm") && window->isVisible()) return window;
    return nullptr;
}

// Runs as the start's Qt application is made: every box is read and answered as it opens, and
// the main window, once it shows, is closed, which ends the program.
void WatchTheStart() {
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible()) {
            const QRect area = box->screen()->availableGeometry();
            // Placed by its frame, within a pixel or two of the middle.
            const QPoint off = box->frameGeometry().center() - area.center();
            Report({"box", std::to_string(static_cast<int>(box->icon())), box->windowTitle().toStdString(),
                    WholeText(*box).toStdString(), box->parentWidget() == nullptr ? "1" : "0",
                    std::abs(off.x()) <= 3 && std::abs(off.y()) <= 3 && area.contains(box->frameGeometry()) ? "1" : "0",
                    ShownMainWindow() != nullptr ? "1" : "0"});
            box->accept();
            return;
        }
        if (QWidget *window = ShownMainWindow()) {
            const char *locale = std::setlocale(LC_ALL, nullptr);
            Report({"window", locale != nullptr ? locale : ""});
            window->close();
        }
    });
    timer->start();
}

std::vector<std::vector<std::string>> Records(const std::string &text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    for (const char c : text) {
        if (c == FieldEnd) {
            fields.push_back(std::move(field));
            field.clear();
        } else if (c == RecordEnd) {
            records.push_back(std::move(fields));
            fields.clear();
        } else {
            field += c;
        }
    }
    return records;
}

// A program's folders: settings, data, the installed tables and the scratch folder.
struct Folders {
    Folders() {
        for (const char *folder : {"/config", "/data", "/share", "/tmp"}) fs::create_directories(Root + folder);
        fs::copy_file(Installed(), Share + "/" + DefinitionTablesFile);
    }
    ~Folders() { RemoveFolder(Root); }
    Folders(const Folders &) = delete;
    Folders &operator=(const Folders &) = delete;

    static std::string Installed() { return std::string(MELVANE_SHARE_DIR_BUILD) + "/" + DefinitionTablesFile; }

    const std::string Root = MakeTempFolder();
    std::string Data = Root + "/data";
    std::string Share = Root + "/share";
    std::string Tables() const { return Data + "/" + DefinitionTablesFile; }
};

// The window program started in a child with the folders, answered as WatchTheStart does.
// Tables another program holds are waited for a moment only.
SeenStart StartTheWindow(const Folders &folders) {
    const std::string seen = folders.Root + "/seen";
    const std::string err = folders.Root + "/stderr";
    int status = -1;
    {
        // Forked before the deadline's thread starts: a child forked while a thread of its
        // parent allocates may inherit the allocator's lock held for good (a sanitizer's does).
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A suite that ends at its deadline takes the start along.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            SeenFd = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (SeenFd < 0 || errFd < 0 || null < 0 || ::dup2(errFd, STDERR_FILENO) < 0 ||
                ::dup2(null, STDOUT_FILENO) < 0)
                ::_exit(120);
            ::setenv("MELVANE_CONFIG_DIR", (folders.Root + "/config").c_str(), 1);
            ::setenv("MELVANE_DATA_DIR", folders.Data.c_str(), 1);
            ::setenv("MELVANE_SHARE_DIR", folders.Share.c_str(), 1);
            ::setenv("TMPDIR", (folders.Root + "/tmp").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // The environment's locale, which a window start's output must not take.
            ::setenv("LC_ALL", "C.UTF-8", 1);
            SetHeldTablesWaitMs(300);
            qAddPreRoutine(WatchTheStart);
            char program[] = "melvane4-window";
            char *argv[] = {program, nullptr};
            ::_exit(gui::RunWindowProgram(1, argv));
        }
        const Deadline deadline(std::chrono::seconds(120), "the window program's start");
        int raw = 0;
        while (pid > 0 && ::waitpid(pid, &raw, 0) < 0) {
        }
        if (pid > 0) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }
    SeenStart start;
    start.Status = status;
    start.Err = ReadFileText(err);
    for (const std::vector<std::string> &record : Records(ReadFileText(seen))) {
        if (record.size() == 7 && record[0] == "box") {
            start.Boxes.push_back({static_cast<QMessageBox::Icon>(std::stoi(record[1])), record[2], record[3],
                                   record[4] == "1", record[5] == "1", record[6] == "1"});
            start.BoxBeforeWindow = start.BoxBeforeWindow && !start.WindowShown;
        } else if (record.size() == 2 && record[0] == "window" && !start.WindowShown) {
            start.WindowShown = true;
            start.LocaleThen = record[1];
        }
    }
    return start;
}

// Another program that holds the tables (an exclusive transaction) while it lives.
class TablesHolder {
public:
    explicit TablesHolder(const std::string &tables) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        Pid = ::fork();
        if (Pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            ::close(release[1]);
            sqlite3 *db = nullptr;
            const bool held = sqlite3_open(tables.c_str(), &db) == SQLITE_OK &&
                              sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = held ? 'y' : 'n';
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &answer, 1);
            // Until every writer of the pipe has gone: the suite, and the start it forked.
            char c = 0;
            while (::read(release[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        Release = release[1];
        char answer = 0;
        pollfd wait{ready[0], POLLIN, 0};
        Held = Pid > 0 && ::poll(&wait, 1, 30000) == 1 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~TablesHolder() {
        if (Release >= 0) ::close(Release);
        if (Pid > 0 && StillRuns(Pid)) std::fprintf(stderr, "the tables' holder had to be killed\n");
        int status = 0;
        if (Pid > 0) ::waitpid(Pid, &status, 0);
    }
    TablesHolder(const TablesHolder &) = delete;
    TablesHolder &operator=(const TablesHolder &) = delete;
    bool Held = false;

private:
    pid_t Pid = -1;
    int Release = -1;
};

bool LocaleAvailable(const char *name) {
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    const bool available = std::setlocale(LC_ALL, name) != nullptr;
    std::setlocale(LC_ALL, saved.c_str());
    return available;
}

struct ExpectedBox {
    QMessageBox::Icon Icon;
    std::string Caption;
    std::string Text;
};

void CheckBoxes(const SeenStart &start, const std::vector<ExpectedBox> &expected) {
    QCOMPARE(start.Boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const SeenBox &box = start.Boxes[i];
        QCOMPARE(box.Text, expected[i].Text);
        QCOMPARE(box.Caption, expected[i].Caption);
        QCOMPARE(box.Icon, expected[i].Icon);
        QVERIFY2(box.OwnedByNoWindow, box.Text.c_str());
        QVERIFY2(box.Centred, box.Text.c_str());
        QVERIFY2(!box.WindowShownOver, box.Text.c_str());
        // Someone who started it from a terminal reads it there too.
        QVERIFY2(start.Err.find(expected[i].Text + "\n") != std::string::npos, start.Err.c_str());
    }
}

enum class Refusal { DataFolderBelowAFile, NoTablesBesideTheProgram, FifoAtTheTablesName, TablesHeld };

}  // namespace

class WindowStartTest final : public QObject {
    Q_OBJECT

private slots:
    void aStartThatCannotGoOnSaysWhyInBoxesAndShowsNoWindow_data() {
        QTest::addColumn<Refusal>("refusal");
        QTest::newRow("a data folder below a regular file") << Refusal::DataFolderBelowAFile;
        QTest::newRow("no tables beside the program") << Refusal::NoTablesBesideTheProgram;
        QTest::newRow("a FIFO at the tables' name") << Refusal::FifoAtTheTablesName;
        QTest::newRow("tables another program holds") << Refusal::TablesHeld;
    }
    void aStartThatCannotGoOnSaysWhyInBoxesAndShowsNoWindow() {
        QFETCH(Refusal, refusal);
        Folders folders;
        const std::string refused = "The definition tables cannot be used: ";
        std::vector<ExpectedBox> expected;
        std::optional<TablesHolder> holder;
        switch (refusal) {
        case Refusal::DataFolderBelowAFile: {
            const std::string file = folders.Root + "/file";
            std::ofstream(file) << "not a folder\n";
            folders.Data = file + "/data";
            expected = {
                {QMessageBox::Critical, "Directory Creation failed!",
                 "Unable to create directory '" + folders.Data + "'"},
                {QMessageBox::Critical, "Melvane",
                 refused + "cannot create the data folder " + folders.Data + ": " + file + " is a file, not a folder"}};
            break;
        }
        case Refusal::NoTablesBesideTheProgram:
            fs::remove(folders.Share + "/" + DefinitionTablesFile);
            expected = {{QMessageBox::Critical, "Melvane",
                         refused + "no definition tables in " + folders.Share +
                             " (the folder beside the program) to copy into " + folders.Data}};
            break;
        case Refusal::FifoAtTheTablesName:
            QCOMPARE(::mkfifo(folders.Tables().c_str(), 0600), 0);
            expected = {{QMessageBox::Critical, "Melvane",
                         refused + folders.Tables() +
                             " is a FIFO, not a regular file: remove it, and the next run copies the installed "
                             "tables in its place"}};
            break;
        case Refusal::TablesHeld:
            fs::copy_file(Folders::Installed(), folders.Tables());
            holder.emplace(folders.Tables());
            QVERIFY(holder->Held);
            expected = {{QMessageBox::Critical, "Melvane", BDEProblemText}};
            break;
        }
        const SeenStart start = StartTheWindow(folders);
        holder.reset();
        CheckBoxes(start, expected);
        QVERIFY(!start.WindowShown);
        QCOMPARE(start.Status, 1);
        if (refusal == Refusal::FifoAtTheTablesName)
            QCOMPARE(fs::symlink_status(folders.Tables()).type(), fs::file_type::fifo);
    }

    // Damaged tables are set aside and copied again (the user's log selection starts over): the
    // user is told before the window shows, and the window then shows as usual, its output in
    // the C locale's numbers whatever the environment's locale.
    void damagedTablesSetAsideAreSaidBeforeTheWindowShows() {
        Folders folders;
        std::ofstream(folders.Tables(), std::ios::binary) << "not definition tables at all\n";
        const SeenStart start = StartTheWindow(folders);
        std::string aside;
        for (const std::string &name : FolderNames(folders.Data))
            if (name.rfind(std::string(DefinitionTablesFile) + ".damaged-", 0) == 0) aside = folders.Data + "/" + name;
        QVERIFY(!aside.empty());
        QCOMPARE(ReadFileText(aside), std::string("not definition tables at all\n"));
        QCOMPARE(start.Boxes.size(), std::size_t{1});
        const SeenBox &box = start.Boxes[0];
        const std::string begins = "The definition tables " + folders.Tables() + " were damaged (";
        const std::string ends = "): set aside as " + aside + " and copied again from " + folders.Share + ".";
        QVERIFY2(box.Text.rfind(begins, 0) == 0, box.Text.c_str());
        QVERIFY2(box.Text.size() > begins.size() + ends.size() &&
                     box.Text.compare(box.Text.size() - ends.size(), ends.size(), ends) == 0,
                 box.Text.c_str());
        CheckBoxes(start, {{QMessageBox::Warning, "Melvane", box.Text}});
        QVERIFY(start.WindowShown);
        QVERIFY(start.BoxBeforeWindow);
        QCOMPARE(start.Status, 0);
        if (LocaleAvailable("C.UTF-8")) QCOMPARE(start.LocaleThen, std::string("C"));
    }

    // Settings that cannot be read are said before the window shows, which then starts from the
    // defaults; the file is left as it was.
    void settingsThatCannotBeReadAreSaidBeforeTheWindowShows() {
        Folders folders;
        const std::string settings = folders.Root + "/config/CurrentUser.settings";
        std::string tooLarge(std::size_t{16} << 20, ';');
        tooLarge += "\n";
        std::ofstream(settings, std::ios::binary) << tooLarge;
        const SeenStart start = StartTheWindow(folders);
        CheckBoxes(start, {{QMessageBox::Warning, "Melvane",
                            settings + " cannot be read (File too large: over 16 MiB): settings are neither read "
                                       "nor saved this run"}});
        QVERIFY(start.WindowShown);
        QVERIFY(start.BoxBeforeWindow);
        QCOMPARE(start.Status, 0);
        QVERIFY(ReadFileText(settings) == tooLarge);
    }
};

}  // namespace melvane::test

QTEST_APPLESS_MAIN(melvane::test::WindowStartTest)

#include "WindowStartTest.moc"
