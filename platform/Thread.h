// Worker threads that hand work to the main thread, in the manner of the desktop class
// library: Synchronize posts a call to the main loop and waits for it; Terminate only sets
// a flag; the owner always waits for the thread before tearing anything down.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace melvane {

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

class TThread {
public:
    explicit TThread(bool createSuspended);
    virtual ~TThread();
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    void Resume();
    void Terminate() { TerminateFlag.store(true); }
    bool Terminated() const { return TerminateFlag.load(); }
    bool Finished() const { return Done.load(); }
    // Main thread: waits for the thread to end while running the calls it posts.
    void WaitFor();

    // Runs after Execute has returned, on the main thread.
    std::function<void(TThread *)> OnTerminate;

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
};

}  // namespace melvane
