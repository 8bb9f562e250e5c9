// Other programs run as child processes: started from an argument vector (posix_spawn,
// never through a shell, so no character of a file name is ever interpreted), waited for
// with waitpid, and their exit status read.
#pragma once

#include <sys/types.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Thread.h"

namespace melvane {

// How a child process ended.
struct ProcessExit {
    bool Exited = false;  // it called exit(): Code is its exit status
    int Code = 0;
    int Signal = 0;  // else the signal that ended it

    bool Succeeded() const { return Exited && Code == 0; }
    // One number as a shell gives it: the exit status, or 128 + the signal.
    int Status() const { return Exited ? Code : 128 + Signal; }
};

// What keeps a program from being started, found by looking at it as exec would take it: a
// regular file that may be executed (opened without waiting, whatever is put at its name, and
// looked at as opened), either an ELF file of this machine (its machine decides, as the kernel
// decides, not its class or byte-order byte) whose headers and mapped segments lie in the file
// and whose interpreter (the loader it names) is an ELF file of the same kind there that may be
// executed, or a "#!" script whose interpreter is a regular file that may be executed. Every
// part is read as the kernel reads it, each offset and size weighed against the file's size: a
// program cut inside its headers or segments is ENOEXEC, one whose loader's name lies past its
// end EIO (past any file's, EINVAL), an empty loader's name EACCES, as exec says.
struct RunCheck {
    int Error = 0;            // an errno as exec would give it (ENOEXEC, EACCES, ...); 0: nothing found
    std::string Interpreter;  // the script's interpreter or the ELF file's loader when Error is about it, else empty

    // Nothing has the program's name.
    bool Missing() const { return Error == ENOENT && Interpreter.empty(); }
};
RunCheck CheckRunnable(const std::string &program);

class ChildProcess {
public:
    ChildProcess() = default;
    // A child still running is waited for, so that none is left behind unreaped.
    ~ChildProcess();
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Starts program (a path: PATH is not searched) with argv[0] = program followed by
    // arguments, each passed as it is. The child leads a process group of its own, reads
    // /dev/null, writes to this process's standard error (its standard output too, never to this
    // process's, which may be an output of the run), inherits no other descriptor and starts with
    // no signal blocked. Until it is reaped, a signal that ends this process ends the child first
    // (platform/SignalCleanup). With errors not negative, the child's standard error and output
    // are that descriptor instead. Returns 0, or the errno of the failure (ENOENT for a missing
    // program, EAGAIN for the limit of processes reached). No memory for it ends this process as
    // a failed allocation does (OutOfMemoryExit, platform/SignalCleanup).
    int Start(const std::string &program, const std::vector<std::string> &arguments, int errors = -1);
    bool Running() const { return Pid > 0; }
    pid_t Id() const { return Pid; }

    // Blocks until the child has ended. Only for a started child.
    ProcessExit Wait();
    // The end of a child that has ended; nullopt while it runs.
    std::optional<ProcessExit> Poll();
    // Ends the running child and its process group as a signal to this process would: SIGTERM,
    // SIGKILL after EndOnSignalGraceSeconds; then reaps it. Only for a child no other thread
    // waits for.
    ProcessExit End();
    // Sends a signal to the running child and its process group; false when there is none.
    bool Kill(int signal);

private:
    ProcessExit Reap();

    pid_t Pid = -1;
};

// A path in what a child says, and what is shown in its place. Whole: only where no character
// of a file name follows it; else as the start of a longer path too.
struct PathShown {
    std::string Path, Shown;
    bool Whole = true;
};

// Paths in a stream of text given their shown names as the text comes, before anything splits
// it into lines: a path may hold a line feed, and a replacement is never split across the pieces
// the text came in. A path is found as it is and as ShownText shows it.
class PathReplacer {
public:
    // longestLine: past this many bytes of a line nothing is shown (the reader cuts it), and
    // nothing there is looked at; 0 for no such bound.
    explicit PathReplacer(std::vector<PathShown> paths = {}, std::size_t longestLine = 0);
    // What of text can be passed on now: the start of a path that the next piece may complete is
    // held back.
    std::string Take(std::string_view text);
    // What was held back, once the text has ended.
    std::string Finish();

private:
    // The text from at on: how many bytes a path there takes, 0 for none, or -1 when it cannot
    // be told before more text comes.
    long MatchAt(std::size_t at, bool ended, const PathShown *&found) const;
    std::string Replaced(bool ended);

    std::vector<PathShown> Paths;
    // The bytes a path starts with.
    std::array<bool, 256> Starts{};
    std::size_t LongestLine = 0;
    // How much of the current line has been passed on.
    std::size_t Column = 0;
    std::string Pending;
};

// What a child writes into a pipe (its standard error, say), read as it comes on a thread of its
// own: the child never waits on a full pipe, and nothing of it lands on a disk or meets the
// file-size limit, so a child that fails for want of space can still say why. It is kept as
// whole lines, the first and the last of them within a bound (a middle left out is said in one
// line); a watcher sees every line as it ends, kept or not. Each line is as ShownText shows it
// (names/ShownText.h), never a control byte of the child's, with the paths given at Read shown as
// they are named there.
class PipedLines {
public:
    using Watcher = std::function<void(std::string_view line)>;
    // Lines kept from the start and from the end, and the length past which a line is cut.
    static constexpr std::size_t HeadBytes = 256 * 1024;
    static constexpr std::size_t TailBytes = 256 * 1024;
    static constexpr std::size_t LongestLine = 64 * 1024;

    PipedLines() = default;
    // Stops reading, as Finish does.
    ~PipedLines();
    PipedLines(const PipedLines &) = delete;
    PipedLines &operator=(const PipedLines &) = delete;

    // Makes the pipe. 0, or the errno of the failure (EMFILE, ENFILE: no descriptor left).
    int Open();
    // The end the child writes to (for ChildProcess::Start); -1 before Open and once closed.
    int WriteEnd() const { return Writer; }
    // Begins to read on a thread of its own, before the child starts (so that no child is left
    // writing into a pipe no one reads) or after, with the paths in what it says shown as paths
    // says. 0, or StartThread's errno of a thread that cannot start.
    int Read(Watcher watcher = {}, std::vector<PathShown> paths = {});
    // Once the child has started with the write end (or could not): closes it here, so that only
    // the child holds it.
    void CloseWriteEnd();
    // Once the child has ended (or could not start): what it left in the pipe is read, without
    // waiting for a process of its own that still holds the pipe, and the reading ends; the write
    // end is closed here if it was not.
    void Finish();
    // The lines kept, each with its line end; a last line without one gets one.
    std::vector<std::string> Lines() const;
    // Where in Lines() the line that says a middle was left out stands; npos for none.
    std::size_t LeftOutLine() const { return LeftOut > 0 ? Head.size() : std::string::npos; }
    // How many lines that line stands for.
    std::size_t LeftOutCount() const { return LeftOut; }

private:
    void Take(std::string_view text);
    void EndLine();
    void Run();

    int Reader = -1;
    int Writer = -1;
    int Stop = -1;  // an eventfd that ends the reading
    std::thread Thread;
    Watcher Watch;
    PathReplacer Replacer;
    std::string Line;
    bool LineCut = false;
    std::vector<std::string> Head;
    std::size_t HeadSize = 0;
    std::deque<std::string> Tail;
    std::size_t TailSize = 0;
    std::size_t LeftOut = 0;
};

// For tests of a tool whose pipe cannot be made: from now on every PipedLines::Open fails with
// error as the system would fail it; error 0 lets them open again.
void FailPipeOpens(int error);

// How a wait for a child ended: the child's end, and the errno of a thread to wait on that could
// not start (StartThread), 0 when it started or none was needed; the child was ended then
// (ChildProcess::End), and its end is not its own.
struct ChildWait {
    ProcessExit Exit;
    int WaiterError = 0;
};
// Waits for a started child. With a loop, the wait happens on a thread of its own while the
// loop runs on the calling thread; without one the caller blocks.
ChildWait WaitForChild(ChildProcess &child, const KeepLoopRunning &loop);

// The folder of the running program's file, without a trailing "/"; empty when unknown.
std::string ProgramFolder();

}  // namespace melvane
