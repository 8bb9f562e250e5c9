// Files that must not outlive an interrupted run: scratch files, temporary bodies, the
// temporary halves of atomic writes. The paths are kept in one process-wide registry; when a
// signal whose default is to end the process ends it (SIGINT, SIGTERM, SIGHUP, a soft CPU
// limit's SIGXCPU, the real-time ones, ...: ForEachEndingSignal, names/EndingSignals.h), its handler removes every
// registered file and the process exits with 128 + the signal's number. Files not registered keep what was written to
// them; outputs are written beside their names (platform/StagedOutput.h). Child processes registered likewise
// (platform/Process registers every child it starts, each the leader of a process group of its own) are ended first,
// with SIGTERM to their groups, so that what a child started ends too, and waited for, so that none goes on writing
// after the process has gone and each has cleaned up after itself.
//
// Use:
//   InstallSignalCleanup();                 // once, early in main()
//   CreateUniqueFileRemovedOnSignal(...);   // or RegisterRemoveOnSignal(path) for a file
//                                           // made otherwise, right after it is made
//   ... work with the file ...
//   UnregisterRemoveOnSignal(path);         // when it is removed, renamed or handed over
//
// The handler is async-signal-safe: it only reads paths that were copied into C strings at
// registration and calls unlink(), rmdir(), ftruncate() and _exit(). Registration and
// unregistration may be called from any thread.
//
// SIGPIPE and SIGXFSZ are ignored from InstallSignalCleanup on: an output whose reader went
// away, or a file that would outgrow the file-size limit (`ulimit -f`: the write fails with
// EFBIG), is a write error the run reports and cleans up after, not a silent end of the
// process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "names/EndingSignals.h"

namespace melvane {

// How many paths can be registered at once; a registration beyond it is refused.
inline constexpr std::size_t MaxRemoveOnSignal = 64;

// Installs the handler for the ending signals (ForEachEndingSignal); SIGXCPU's says in one line that the CPU time ran
// out. A signal that the process ignores (started under nohup, or in the background by a shell) stays ignored.
// Idempotent.
void InstallSignalCleanup();

// Adds a path; false when it is empty or the registry is full. The same path may be
// registered more than once; each registration needs its own unregistration. A folder is
// removed too, once the files registered in it are gone, when it is then empty.
bool RegisterRemoveOnSignal(const std::string &path);

// Removes one registration of the path (the file itself is left alone); false when none.
bool UnregisterRemoveOnSignal(const std::string &path);

// CreateUniqueFile (platform/FileIO.h) and RegisterRemoveOnSignal as one step: a signal
// that comes between the two still removes the file. The descriptor, or -1 with errno set.
int CreateUniqueFileRemovedOnSignal(const std::string &folder, const std::string &prefix, const std::string &suffix,
                                    std::string &path);

// Creates the file at path, which must not exist yet (flags get O_CREAT | O_EXCL), and
// registers it in the same step. The descriptor, or -1 with errno set.
int CreateFileRemovedOnSignal(const std::string &path, int flags, unsigned mode);
// The same for a file that make creates otherwise (relative to a folder's descriptor): its
// descriptor, or -1 with errno set. Each of the three has the registration's memory before the
// file is made, so that memory running out in between leaves no file of theirs behind.
int MakeFileRemovedOnSignal(const std::string &path, const std::function<int()> &make);

// The number of paths registered now.
std::size_t RegisteredRemoveOnSignal();

// How many appended files can be registered at once; a registration beyond it is refused.
inline constexpr std::size_t MaxTruncateOnSignal = 16;

// A file appended to in place: the handler cuts it back to length through fd, which stays
// open until it is unregistered. False when fd is negative or the registry is full.
bool RegisterTruncateOnSignal(int fd, off_t length);
// Removes it (before fd is closed); false when it was not registered.
bool UnregisterTruncateOnSignal(int fd);

// What a signal does, for an end that leaves no other way out (the memory is exhausted):
// children ended, registered files removed and appends cut back, then the process ends with
// status. Only async-signal-safe calls.
[[noreturn]] void CleanUpAndExit(int status);

// From now on a failed allocation ends the process as CleanUpAndExit does, after text (a line)
// on stderr, with status, or with the status set by SetOutOfMemoryRunStatus once a run's outputs
// are in place: a run out of memory stops at once, and its staged files go. Nothing is allocated
// on the way out. text must live as long as the process.
void InstallOutOfMemoryExit(const char *text, int status);
// The status memory that runs out ends the process with from now on, in place of
// InstallOutOfMemoryExit's: a run whose outputs have all taken their names did its work, which no
// one asked to stop. A negative status restores InstallOutOfMemoryExit's. A signal always ends
// the process with 128 + the signal: whoever sent it is told that it ended the run.
void SetOutOfMemoryRunStatus(int status);
// Ends the process as a failed allocation does, for memory that could not be had otherwise (a
// thread's stack, a child process): the line and status InstallOutOfMemoryExit gave (none and
// 1 before it was called).
[[noreturn]] void OutOfMemoryExit();

// How many children can be registered at once; a registration beyond it is refused.
inline constexpr std::size_t MaxEndOnSignal = 8;
// How long the handler waits for the registered children after SIGTERM before it kills
// those still running.
inline constexpr int EndOnSignalGraceSeconds = 5;

// Adds a child process, the leader of a process group of its own (else signalled alone); false
// when the pid is not positive or the registry is full.
bool RegisterEndOnSignal(pid_t pid);
// Removes it, before it is reaped (a reaped pid may name another process); false when it
// was not registered.
bool UnregisterEndOnSignal(pid_t pid);

// Sends signal to a child and to what it started: its process group, whose leader it is
// (platform/Process starts each child so), else the child alone. Async-signal-safe.
bool SignalProcessGroup(pid_t leader, int signal);

// Ends a child as a signal to this process would, outside a signal handler: SIGTERM through
// send, then SIGKILL once ended() has not turned true within EndOnSignalGraceSeconds. False, and
// nothing more done, when the SIGTERM was not sent.
bool EndWithinGrace(const std::function<bool(int signal)> &send, const std::function<bool()> &ended);

// Ends one registered child and its process group as a signal to this process would, without
// ending the process: SIGTERM, then SIGKILL when it is still registered after
// EndOnSignalGraceSeconds. The thread
// that waits for the child reaps it and lets go of it; until then its pid names no other
// process. Returns once the child has been let go of or killed; false when the pid was not
// registered (it has ended and been let go of already).
bool EndRegisteredChild(pid_t pid);

// Holds the handler's work back while something is made and then registered (a file, a
// child), or while a file and its registration change together (an output renamed into
// place): a signal that comes meanwhile, in any thread, ends the process when the last such
// scope is left, with the registry matching the files again. Scopes nest within a thread:
// only the outermost one ends the process.
class SignalCleanupDeferred {
public:
    SignalCleanupDeferred();
    ~SignalCleanupDeferred();
    SignalCleanupDeferred(const SignalCleanupDeferred &) = delete;
    SignalCleanupDeferred &operator=(const SignalCleanupDeferred &) = delete;
};

}  // namespace melvane
