#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/SignalCleanup.h"
#include "platform/Thread.h"
#include "tests/support/Deadline.h"
#include "tests/support/Processes.h"

using namespace melvane;

namespace {

// Counts blocks on the main thread the way the conversion worker does.
class CountingThread : public TThread {
public:
    explicit CountingThread(int blocks) : TThread(true), Blocks(blocks) {}
    ~CountingThread() override { WaitFor(); }
    std::vector<bool> OnMain;
    int Handled = 0;
    int Blocks;

protected:
    void Execute() override {
        for (int i = 0; i < Blocks && !Terminated(); ++i)
            Synchronize([this] {
                OnMain.push_back(MainLoop::Instance().IsMainThread());
                ++Handled;
            });
    }
};

}  // namespace

TEST(Thread, SynchronizeRunsOnTheMainThreadAndTerminateHandlerLast) {
    MainLoop::Instance().BindToCurrentThread();
    MainLoop::Instance().Reset();
    CountingThread worker(50);
    int handlerRuns = 0;
    int handledAtHandler = -1;
    worker.OnTerminate = [&](TThread *) {
        ++handlerRuns;
        handledAtHandler = worker.Handled;
        MainLoop::Instance().Quit();
    };
    worker.Resume();
    MainLoop::Instance().Run();
    worker.WaitFor();
    EXPECT_EQ(worker.Handled, 50);
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(handledAtHandler, 50);
    for (bool onMain : worker.OnMain) EXPECT_TRUE(onMain);
    MainLoop::Instance().Reset();
}

TEST(Thread, TerminateStopsBetweenBlocks) {
    MainLoop::Instance().BindToCurrentThread();
    CountingThread worker(1000000);
    std::atomic<int> seen{0};
    worker.Resume();
    // Let a few blocks through, then stop it from the main thread.
    while (worker.Handled < 5) MainLoop::Instance().ProcessMessages(true);
    worker.Terminate();
    worker.WaitFor();
    EXPECT_TRUE(worker.Finished());
    EXPECT_LT(worker.Handled, 1000000);
    seen = worker.Handled;
    EXPECT_GE(seen.load(), 5);
}

// A worker run inline (as in a console run) runs on the thread that resumes it, to its end:
// its Synchronize calls run at once, and its termination handler only when it is waited for,
// as with a thread of its own.
TEST(Thread, AnInlineWorkerRunsToItsEndOnTheThreadThatResumesIt) {
    MainLoop::Instance().BindToCurrentThread();
    MainLoop::Instance().Reset();
    struct Inline {
        Inline() { TThread::RunInline(true); }
        ~Inline() { TThread::RunInline(false); }
    } on;
    CountingThread worker(3);
    int handlerRuns = 0;
    worker.OnTerminate = [&](TThread *) { ++handlerRuns; };
    worker.Resume();
    EXPECT_TRUE(worker.Finished());
    EXPECT_EQ(worker.Handled, 3);
    EXPECT_EQ(handlerRuns, 0);
    worker.WaitFor();
    EXPECT_EQ(handlerRuns, 1);
    EXPECT_EQ(worker.OnMain, std::vector<bool>(3, true));
}

TEST(Thread, DestroyingWithoutStartingIsHarmless) {
    CountingThread never(3);
    EXPECT_FALSE(never.Finished());
}

TEST(Thread, AnotherLoopIsWokenAndCallsRunInTheirOrder) {
    MainLoop &loop = MainLoop::Instance();
    loop.BindToCurrentThread();
    loop.Reset();
    std::atomic<int> wakes{0};
    loop.SetWakeHandler([&] { ++wakes; });
    std::vector<std::string> order;
    // A call that runs a nested loop (a modal dialog) leaves the later calls to it, in order.
    loop.Post([&] {
        order.push_back("a begins");
        loop.ProcessMessages(false);
        order.push_back("a ends");
    });
    loop.Post([&] { order.push_back("b"); });
    std::thread([&] { loop.Post([&] { order.push_back("from a worker"); }); }).join();
    EXPECT_EQ(wakes.load(), 3);
    EXPECT_TRUE(loop.ProcessMessages(false));
    EXPECT_EQ(order, (std::vector<std::string>{"a begins", "b", "from a worker", "a ends"}));

    // A call posted while the loop runs is left for the next round, so a worker that keeps
    // posting cannot hold the caller's own loop.
    order.clear();
    loop.Post([&] {
        order.push_back("c");
        loop.Post([&] { order.push_back("d"); });
    });
    loop.ProcessMessages(false);
    EXPECT_EQ(order, std::vector<std::string>{"c"});
    loop.ProcessMessages(false);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(wakes.load(), 5);
    loop.SetWakeHandler(nullptr);
}

namespace {

// A worker whose work ends by an exception.
class FailingThread : public TThread {
public:
    FailingThread() : TThread(true) {}
    ~FailingThread() override { WaitFor(); }

protected:
    void Execute() override { throw std::runtime_error("the work broke"); }
};

}  // namespace

// A thread the system will not give is said, never thrown: StartThread gives its errno, and a
// worker that cannot start runs nothing and is waited for by no one (should one be waited for,
// the test fails instead of hanging).
TEST(Thread, AThreadThatCannotStartIsSaidNotThrown) {
    const test::Deadline deadline(std::chrono::seconds(60), "a wait for a thread that cannot start");
    MainLoop::Instance().BindToCurrentThread();
    MainLoop::Instance().Reset();
    FailThreadStarts(EAGAIN);
    std::thread thread;
    bool ran = false;
    EXPECT_EQ(StartThread(thread, [&] { ran = true; }), EAGAIN);
    EXPECT_FALSE(thread.joinable());
    CountingThread worker(3);
    int handlerRuns = 0;
    worker.OnTerminate = [&](TThread *) { ++handlerRuns; };
    EXPECT_EQ(worker.Resume(), EAGAIN);
    worker.WaitFor();
    EXPECT_FALSE(worker.Finished());
    EXPECT_EQ(worker.Handled, 0);
    EXPECT_EQ(handlerRuns, 0);

    // The starts asked to go first go, the next fails.
    FailThreadStarts(EAGAIN, 1);
    EXPECT_EQ(StartThread(thread, [&] { ran = true; }), 0);
    thread.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(StartThread(thread, [] {}), EAGAIN);
    FailThreadStarts(0);
    EXPECT_EQ(StartThread(thread, [] {}), 0);
    thread.join();
}

// The system says EAGAIN both of the limit of processes and of a stack it cannot map: a stack
// that cannot be had now (the address space limited to just above what the process has) is the
// memory, and a start that fails so ends the process as a failed allocation does, with its line
// and status; the limit of processes is not. (The start's failure is made here: the C library
// may have a stack of an ended thread at hand.)
TEST(Thread, AStackThatCannotBeHadIsTheMemoryRunningOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not live under a small address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
    GTEST_SKIP() << "a sanitizer's shadow memory does not live under a small address space";
#endif
#endif
    EXPECT_EQ(StartFailureCause(EAGAIN), EAGAIN);
    EXPECT_EQ(StartFailureCause(ENOMEM), ENOMEM);
    // What the process holds now, and a little more.
    const auto limitToNow = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmSize:", 0) == 0) {
                const rlim_t now = std::stoull(line.substr(7)) * 1024 + 1024 * 1024;
                const rlimit limit{now, now};
                return ::setrlimit(RLIMIT_AS, &limit) == 0;
            }
        return false;
    };
    EXPECT_EQ(test::InChild([&] { ::_exit(limitToNow() && StartFailureCause(EAGAIN) == ENOMEM ? 0 : 1); }), 0);
    EXPECT_EQ(test::InChild([&] {
                  InstallOutOfMemoryExit("", 6);
                  if (!limitToNow()) ::_exit(1);
                  FailThreadStarts(EAGAIN);
                  std::thread thread;
                  StartThread(thread, [] {});
                  ::_exit(2);
              }),
              6);
}

// Work that ends by an exception ends the worker, never the program: its owner is told what it
// was, and the end is handed over as ever.
TEST(Thread, WorkThatThrowsEndsTheWorkerAndTellsItsOwner) {
    MainLoop::Instance().BindToCurrentThread();
    MainLoop::Instance().Reset();
    for (const bool inlined : {false, true}) {
        SCOPED_TRACE(inlined ? "inline" : "a thread of its own");
        TThread::RunInline(inlined);
        FailingThread worker;
        std::string told;
        worker.OnTerminate = [&](TThread *ended) { told = ended->Failure(); };
        EXPECT_EQ(worker.Resume(), 0);
        worker.WaitFor();
        TThread::RunInline(false);
        EXPECT_TRUE(worker.Finished());
        EXPECT_EQ(told, "the work broke");
    }
}
