#include "platform/Thread.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <system_error>

#include "platform/DebugOutput.h"

namespace melvane {

MainLoop &MainLoop::Instance() {
    static MainLoop loop;
    return loop;
}

void MainLoop::BindToCurrentThread() {
    std::lock_guard<std::mutex> guard(Lock);
    MainId = std::this_thread::get_id();
    Bound = true;
}

bool MainLoop::IsMainThread() const {
    std::lock_guard<std::mutex> guard(Lock);
    return !Bound || MainId == std::this_thread::get_id();
}

void MainLoop::Post(std::function<void()> call) {
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(Lock);
        Calls.push_back(std::move(call));
        wake = Wake;
    }
    Ready.notify_all();
    if (wake) wake();
}

void MainLoop::SetWakeHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(Lock);
    Wake = std::move(handler);
}

bool MainLoop::ProcessMessages(bool wait) {
    std::size_t pending = 0;
    {
        std::unique_lock<std::mutex> guard(Lock);
        if (wait) Ready.wait(guard, [&] { return !Calls.empty() || Quitting.load(); });
        pending = Calls.size();
    }
    // Only the calls queued so far: a worker that keeps posting cannot hold the caller's
    // own loop here.
    std::size_t ran = 0;
    for (; ran < pending; ++ran) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(Lock);
            if (Calls.empty()) break;
            call = std::move(Calls.front());
            Calls.pop_front();
        }
        call();
    }
    return !(Quitting.load() && ran == 0);
}

void MainLoop::Run() {
    while (ProcessMessages(true)) {
    }
}

void MainLoop::Quit() {
    {
        std::lock_guard<std::mutex> guard(Lock);
        Quitting.store(true);
    }
    Ready.notify_all();
}

void MainLoop::Reset() { Quitting.store(false); }

int RunWhileLoopRuns(const std::function<void()> &work, const KeepLoopRunning &loop) {
    if (!loop) {
        work();
        return 0;
    }
    // The flag lives as long as the call posted to the main loop, which may run after a loop
    // that gave up early has returned.
    struct State {
        std::mutex Lock;
        bool Ended = false;
    };
    const auto state = std::make_shared<State>();
    std::thread worker;
    try {
        worker = std::thread([&work, state] {
            work();
            MainLoop::Instance().Post([state] {
                std::lock_guard<std::mutex> guard(state->Lock);
                state->Ended = true;
            });
        });
    } catch (const std::system_error &error) {
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    loop([state] {
        std::lock_guard<std::mutex> guard(state->Lock);
        return state->Ended;
    });
    worker.join();
    return 0;
}

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Resume();
}

TThread::~TThread() {
    // A derived class must have waited already (its members are gone by now); this is the
    // last guard against a running thread outliving its object.
    if (Worker.joinable()) {
        Terminate();
        WaitFor();
    }
}

void TThread::Resume() {
    if (Started) return;
    Started = true;
    if (Inline.load()) {
        Body();
        return;
    }
    Worker = std::thread([this] { Body(); });
}

void TThread::Body() {
    try {
        Execute();
    } catch (const std::exception &error) {
        OutputDebugString(std::string("<TThread::Execute> ") + error.what());
    }
    Done.store(true);
    // The termination handler runs on the main thread; WaitFor or the loop picks it up.
    MainLoop::Instance().Post([this] {
        if (OnTerminate) OnTerminate(this);
    });
}

void TThread::Synchronize(const std::function<void()> &call) {
    MainLoop &loop = MainLoop::Instance();
    if (loop.IsMainThread()) {
        call();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool finished = false;
    std::exception_ptr failure;
    loop.Post([&] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        // Notify under the lock: the waiter owns the condition and may leave as soon as it sees the flag.
        std::lock_guard<std::mutex> guard(doneLock);
        finished = true;
        doneSignal.notify_all();
    });
    std::unique_lock<std::mutex> guard(doneLock);
    doneSignal.wait(guard, [&] { return finished; });
    if (failure) std::rethrow_exception(failure);
}

void TThread::WaitFor() {
    if (!Started) return;
    MainLoop &loop = MainLoop::Instance();
    // The worker always posts its termination call last, so a blocking wait cannot hang.
    while (!Done.load()) loop.ProcessMessages(true);
    if (Worker.joinable()) Worker.join();
    loop.ProcessMessages(false);  // the termination handler, if not run yet
}

}  // namespace melvane
