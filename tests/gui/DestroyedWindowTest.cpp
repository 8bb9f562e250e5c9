// The main window's own X window destroyed by another program, for real: the suite starts a
// private X server (Xvfb), shows the window on it through Qt's xcb platform, and destroys the
// window from a second connection to the server, as a window closed by force is destroyed. The
// program then ends as when its window is closed: a run is interrupted (every output as it was,
// the line on stderr, status 5), and without a run it ends with 0. The program's own close and
// end destroy the window too, and are no such case. Where no X server can start, the tests skip.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QLineEdit>
#include <QWindow>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DebugOutput.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/WorkerGate.h"

namespace melvane::test {

namespace fs = std::filesystem;

inline constexpr const char *DestroyedLine = "<MainFormView> The window was destroyed by another program";

// Xvfb on the first free display, which it names on a pipe once it takes clients.
class XServer {
public:
    XServer() = default;
    ~XServer() { Stop(); }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    // Empty once the server runs, else why it does not.
    std::string Start() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return "no pipe for Xvfb";
        const pid_t suite = ::getpid();
        Pid = ::fork();
        if (Pid == 0) {
            // A suite that dies takes its server along.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != suite) ::_exit(127);
            // The server writes its display's number on descriptor 3.
            if (ready[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(ready[1], 3);
            const int null = ::open("/dev/null", O_RDWR);
            for (const int fd : {0, 1, 2}) ::dup2(null, fd);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        if (Pid < 0) {
            ::close(ready[0]);
            return "Xvfb could not be started";
        }
        std::string number;
        pollfd wait{ready[0], POLLIN, 0};
        char c = 0;
        while (::poll(&wait, 1, 30000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ready[0]);
        if (number.empty() || c != '\n') {
            Stop();
            return "no X server could be started (Xvfb missing or failed): the window cannot be destroyed for real";
        }
        Display = ":" + number;
        return {};
    }
    void Stop() {
        if (Pid <= 0) return;
        ::kill(Pid, SIGTERM);
        int status = 0;
        while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
        }
        Pid = -1;
    }
    std::string Display;

private:
    pid_t Pid = -1;
};

// Destroys window from a connection of its own, as another program does.
inline bool DestroyFromAnotherClient(WId window) {
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_destroy_window(connection, static_cast<xcb_window_t>(window));
    // A round trip: once the server answers, the window is gone.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
    return true;
}

class DestroyedWindowTest final : public QObject {
    Q_OBJECT

public:
    explicit DestroyedWindowTest(std::string noServer) : NoServer(std::move(noServer)) {}

private:
    std::string NoServer;
    int Destroyed = 0;

    // Counts the window's destructions taken for another program's; hook runs on every line too.
    void CountDestructions(const std::function<void(const std::string &)> &hook = {}) {
        Destroyed = 0;
        SetDebugOutputHook([this, hook](const std::string &text) {
            if (text == DestroyedLine) ++Destroyed;
            if (hook) hook(text);
        });
    }
    static void ShowExposed(QWidget &window) {
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    }

private slots:
    void cleanup() { SetDebugOutputHook(nullptr); }

    void destroyedWindowEndsTheProgramAsACloseDoes_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("during a run") << true;
        QTest::newRow("without a run") << false;
    }
    void destroyedWindowEndsTheProgramAsACloseDoes() {
        if (!NoServer.empty()) QSKIP(NoServer.c_str());
        QFETCH(bool, running);
        ProgramUnderTest program;
        QWidget &window = program.Window();
        ShowExposed(window);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        const std::string work = program.Root + "/work";
        const std::string output = work + "/sample.ASC";
        const std::string old("an older conversion\0\r\n", 22);
        WorkerGate gate;
        std::vector<std::string> before = FolderContents(work);
        if (running) {
            const std::string source = work + "/sample.gps";
            fs::copy_file(MELVANE_SOURCE_DIR "/examples/sample.gps", source);
            std::ofstream(output, std::ios::binary) << old;
            before = FolderContents(work);
            auto *open = program.Find<QLineEdit>("OpenEdit");
            open->setFocus();
            QTest::keyClicks(open, QString::fromStdString(source));
            QTest::keyClick(open, Qt::Key_Return);
            WhenModal([&](QWidget &prompt) { program.Click(prompt, "YesBtn"); });
            program.Main().Seams.AfterWorkerHandOver = gate.Hook();
            program.Click("ConvertBtn");
            QVERIFY(QTest::qWaitFor([&] { return gate.Held(); }, 30000));
            program.Views->RefreshAll();
            QVERIFY(program.Main().RunInProgress());
        }
        Grab(window, running ? "main-window-destroyed-during-a-run" : "main-window-destroyed-without-a-run");
        BufferConsole console;
        program.Main().ConsoleOut = &console;
        int terminations = 0;
        program.Views->OnTerminated = [&] { ++terminations; };
        // The interrupted worker may go on to its end.
        CountDestructions([&](const std::string &text) {
            if (text == "<ConversionRun::CutRunShort> Stopping the conversion") gate.Release();
        });

        QVERIFY(DestroyFromAnotherClient(window.winId()));
        QTRY_VERIFY_WITH_TIMEOUT(program.Forms->App.Terminated, 10000);
        // Whatever else the server says about the window changes nothing.
        QTest::qWait(200);
        QCOMPARE(Destroyed, 1);
        QCOMPARE(terminations, 1);
        QVERIFY(!program.Main().RunInProgress());
        QCOMPARE(program.Forms->App.ExitCode, running ? static_cast<int>(ExitStatus::Cancelled) : 0);
        QCOMPARE(console.Err, std::string(running ? InterruptedRunText : ""));
        if (running) {
            QVERIFY(program.Main().LastRun.Interrupted);
            QVERIFY(ReadFileText(output) == old);
        }
        QCOMPARE(FolderContents(work), before);
        program.Main().ConsoleOut = nullptr;
    }

    void theProgramsOwnCloseAndEndAreNotTakenForIt() {
        if (!NoServer.empty()) QSKIP(NoServer.c_str());
        ProgramUnderTest program;
        ShowExposed(program.Window());
        CountDestructions();
        // The program ends and starts again while the server goes on: its first window is
        // destroyed by the program itself.
        program.Restart();
        ShowExposed(program.Window());
        QTest::qWait(200);
        QCOMPARE(Destroyed, 0);
        QVERIFY(!program.Forms->App.Terminated);
        QVERIFY(program.Window().isVisible());
        // Exit closes the window, which destroys it: one end of the program, nothing more.
        int terminations = 0;
        program.Views->OnTerminated = [&] { ++terminations; };
        program.Click("ExitBtn");
        QTest::qWait(200);
        QCOMPARE(Destroyed, 0);
        QCOMPARE(terminations, 1);
        QCOMPARE(program.Forms->App.ExitCode, 0);
    }
};

}  // namespace melvane::test

// Qt's xcb platform leaves a buffer of the D-Bus library to the process's end; under the leak
// checker that is none of the suite's doing.
extern "C" const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char **argv) {
    // Listing the test functions needs no server.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        listing = listing || argument == "-datatags" || argument == "-functions" || argument == "-help";
    }
    melvane::test::XServer server;
    const std::string noServer = listing ? std::string() : server.Start();
    if (listing || !noServer.empty()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("DISPLAY", server.Display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        melvane::test::DestroyedWindowTest test(noServer);
        status = QTest::qExec(&test, argc, argv);
    }
    server.Stop();
    return status;
}

#include "DestroyedWindowTest.moc"
