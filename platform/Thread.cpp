#include "platform/Thread.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <system_error>

#include "platform/DebugOutput.h"
#include "platform/SignalCleanup.h"

namespace melvane {

namespace {

std::atomic<int> InjectedStartFailure{0};
std::atomic<int> StartsBeforeTheFailure{0};

// The failure a test asked for this start, 0 for none.
int InjectedFailure() {
    const int error = InjectedStartFailure.load();
    if (error == 0) return 0;
    return StartsBeforeTheFailure.fetch_sub(1) > 0 ? 0 : error;
}

}  // namespace

void FailThreadStarts(int error, int startsFirst) {
    StartsBeforeTheFailure.store(startsFirst);
    InjectedStartFailure.store(error);
}

int StartFailureCause(int error) {
    if (error != EAGAIN) return error;
    // A new thread's stack is mapped as the system maps it; one that cannot be had now is what
    // kept the thread from starting.
    std::size_t stack = 8 * 1024 * 1024;
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) == 0) {
        ::pthread_attr_getstacksize(&attributes, &stack);
        ::pthread_attr_destroy(&attributes);
    }
    void *probe = ::mmap(nullptr, stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (probe == MAP_FAILED) return ENOMEM;
    ::munmap(probe, stack);
    return error;
}

int StartThread(std::thread &thread, std::function<void()> body) {
    int error = InjectedFailure();
    if (error == 0) {
        try {
            thread = std::thread(std::move(body));
            return 0;
        } catch (const std::system_error &failure) {
            error = failure.code().value();
        } catch (const std::bad_alloc &) {
            error = ENOMEM;
        }
    }
    if (StartFailureCause(error) == ENOMEM) OutOfMemoryExit();
    return error;
}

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
    // that gave up early has returned. Only the main thread touches it: the call sets it there.
    const auto ended = std::make_shared<bool>(false);
    std::thread worker;
    if (const int error = StartThread(worker,
                                      [&work, ended] {
                                          work();
                                          MainLoop::Instance().Post([ended] { *ended = true; });
                                      });
        error != 0)
        return error;
    // A thread that never started would never say it ended: no one waits for it.
    if (!worker.joinable()) return 0;
    loop([ended] { return *ended; });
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

int TThread::Resume() {
    if (Started) return 0;
    if (Inline.load()) {
        Started = true;
        Body();
        return 0;
    }
    const int error = StartThread(Worker, [this] { Body(); });
    // Only a thread that runs is waited for: one that could not start, or never did, runs nothing.
    Started = error == 0 && Worker.joinable();
    return error;
}

void TThread::Body() {
    // An exception ends the work, never the program: the owner is told (Failure) and the end
    // is handed over as ever.
    try {
        Execute();
    } catch (const std::bad_alloc &) {
        OutOfMemoryExit();
    } catch (const std::exception &error) {
        FailureText = *error.what() != '\0' ? error.what() : "an exception";
    } catch (...) {
        FailureText = "an unknown exception";
    }
    if (!FailureText.empty()) OutputDebugString("<TThread::Execute> " + FailureText);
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
    // Nothing started would ever say it has ended.
    if (!Started) return;
    MainLoop &loop = MainLoop::Instance();
    // The worker always posts its termination call last, so a blocking wait cannot hang.
    while (!Done.load()) loop.ProcessMessages(true);
    if (Worker.joinable()) Worker.join();
    loop.ProcessMessages(false);  // the termination handler, if not run yet
}

}  // namespace melvane
