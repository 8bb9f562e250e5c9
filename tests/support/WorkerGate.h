// Holds a conversion's worker thread after its first hand-over to the main thread until
// released, so that a test acts in the middle of a run at a known place: everything the
// first hand-over carried has been converted, nothing after it. A gate that goes away
// lets the worker go.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Thread.h"

namespace melvane::test {

class WorkerGate {
public:
    WorkerGate() = default;
    ~WorkerGate() { Release(); }
    WorkerGate(const WorkerGate &) = delete;
    WorkerGate &operator=(const WorkerGate &) = delete;

    // The worker's hook (TMainForm's Seams.AfterWorkerHandOver).
    std::function<void()> Hook() {
        return [state = Shared] {
            std::unique_lock<std::mutex> lock(state->Mutex);
            if (state->Passes++ > 0) return;
            state->Reached = true;
            state->Changed.wait(lock, [&] { return state->Released; });
        };
    }
    bool Held() {
        std::lock_guard<std::mutex> lock(Shared->Mutex);
        return Shared->Reached;
    }
    // Main thread: runs the worker's hand-overs until it waits at the gate.
    void WaitUntilHeld() {
        while (!Held()) {
            MainLoop::Instance().ProcessMessages(false);
            std::this_thread::yield();
        }
    }
    void Release() {
        std::lock_guard<std::mutex> lock(Shared->Mutex);
        Shared->Released = true;
        Shared->Changed.notify_all();
    }

private:
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        int Passes = 0;
        bool Reached = false;
        bool Released = false;
    };
    std::shared_ptr<State> Shared = std::make_shared<State>();
};

}  // namespace melvane::test
