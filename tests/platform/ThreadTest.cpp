#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"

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
