// Worker threads that hand work to the main thread, in the manner of the desktop class
// library: Synchronize posts a call to the main loop and waits for it; Terminate only sets
// a flag; the owner always waits for the thread before tearing anything down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace melvane {

// Starts body on a thread of its own, into thread: 0, or the errno of a thread the system would
// not give, which is never the memory: EAGAIN, the limit of processes (a user's, the system's)
// reached. A thread whose stack cannot be had, which the system says as EAGAIN too, ends the
// process as a failed allocation does (OutOfMemoryExit, platform/SignalCleanup).
int StartThread(std::thread &thread, std::function<void()> body);
// Why a thread or a process could not start (error: EAGAIN, ENOMEM, ...), with the memory told
// apart: ENOMEM when a new thread's stack cannot be had now (the system says EAGAIN of both), else
// error.
int StartFailureCause(int error);
// For tests of what a thread that cannot start does: from now on, past the next startsFirst
// starts, every start fails as the system would fail it with error (StartThread then tells its
// cause as for the system's own); error 0 lets them start again.
void FailThreadStarts(int error, int startsFirst = 0);

// The main thread's queue of calls posted by workers.
class MainLoop {
public:
    static MainLoop &Instance();

    // Marks the calling thread as the main thread (the first user does this implicitly).
    void BindToCurrentThread();
    bool IsMainThread() const;

    // Any thread: queue a call for the main thread.
    void Post(std::function<void()> call);
    // Called on the posting thread after each Post, so that another event loop on the main
    // thread (the window's) can run ProcessMessages there. Empty: no one is told.
    void SetWakeHandler(std::function<void()> handler);
    // Main thread: run the calls queued so far, oldest first; with wait, first block until
    // one arrives or Quit is asked. A call that runs a nested loop leaves the later calls
    // to it, in order. False once Quit has been asked and nothing was left.
    bool ProcessMessages(bool wait);
    // Main thread: run queued calls until Quit.
    void Run();
    void Quit();
    bool QuitRequested() const { return Quitting.load(); }
    // Clears the quit request, for a loop that runs again (tests, a second run).
    void Reset();

private:
    mutable std::mutex Lock;
    std::condition_variable Ready;
    std::deque<std::function<void()>> Calls;
    std::function<void()> Wake;
    std::atomic<bool> Quitting{false};
    std::thread::id MainId;
    bool Bound = false;
};

// The caller's event loop, kept going while something it waits for goes on (the window's: it
// repaints and answers meanwhile): it is called once with a test that turns true when the
// wait is over, and returns once that test is true. The test turns true inside a call posted
// to the main loop (MainLoop::Post), which wakes whatever loop pumps it. Empty: there is no
// loop, and the caller waits.
using KeepLoopRunning = std::function<void(const std::function<bool()> &ended)>;

// Main thread: runs work on a thread of its own while loop keeps the main thread's event loop
// going, and returns once work has returned; without a loop, work runs here. For a wait that the
// window must not spend frozen (a tool, a stream's reader): what ends the wait is work's to
// watch. 0, or the errno of a thread that could not start (work has not run); a thread that
// StartThread gave none for is not waited for either.
int RunWhileLoopRuns(const std::function<void()> &work, const KeepLoopRunning &loop);

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    // Starts the thread: 0, or StartThread's errno for one that cannot start (nothing runs then,
    // and WaitFor returns at once, as it does when StartThread gave no thread). A worker that
    // runs inline always starts.
    int Resume();
    void Terminate() { TerminateFlag.store(true); }
    bool Terminated() const { return TerminateFlag.load(); }
    bool Finished() const { return Done.load(); }
    // Main thread: waits for the thread to end while running the calls it posts.
    void WaitFor();

    // Runs after Execute has returned, on the main thread.
    std::function<void(TThread *)> OnTerminate;
    // What ended Execute by an exception, once it has ended (OnTerminate may ask); empty when it
    // returned. A failed allocation never gets here: it ends the process (platform/SignalCleanup).
    const std::string &Failure() const { return FailureText; }

    // On: workers started from now on run on the thread that resumes them, to their end:
    // their Synchronize calls run at once, and WaitFor only runs what they posted. For a
    // program that has nothing else to do while its worker runs (a console run), where
    // starting a thread costs more than converting a small source.
    static void RunInline(bool on) { Inline.store(on); }

protected:
    virtual void Execute() = 0;
    // Worker: runs the call on the main thread and waits for it.
    void Synchronize(const std::function<void()> &call);

private:
    void Body();

    static inline std::atomic<bool> Inline{false};
    std::thread Worker;
    std::atomic<bool> TerminateFlag{false};
    std::atomic<bool> Done{false};
    bool Started = false;
    std::string FailureText;
};

}  // namespace melvane
