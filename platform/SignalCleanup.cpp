#include "platform/SignalCleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <thread>

#include "platform/FileIO.h"

namespace melvane {
namespace {

// Each slot holds a C string made at registration, or null. The handler reads slots only.
std::array<std::atomic<char *>, MaxRemoveOnSignal> Slots{};

// Set by the handler before it reads any slot. A string taken out of its slot is freed only
// while no handler runs: a handler that could have read it set this flag first, so the
// string is then left to the ending process instead (see UnregisterRemoveOnSignal).
std::atomic<bool> Handling{false};

// Registration and unregistration among themselves; never taken by the handler.
std::mutex &RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Scopes in which files (or children) and their registration change together, and the signal
// that came meanwhile: the last scope to end ends the process, whichever thread the signal
// reached.
std::atomic<int> Creating{0};
std::atomic<int> Deferred{0};
// The scopes this thread is in: only its outermost one counts in Creating.
thread_local int ScopeDepth = 0;

// Files appended to in place and the length each is cut back to; -1 for a free place.
struct TruncateSlot {
    std::atomic<int> Fd{-1};
    std::atomic<off_t> Length{0};
};
std::array<TruncateSlot, MaxTruncateOnSignal> Truncations{};
static_assert(std::atomic<off_t>::is_always_lock_free);

// Registered child processes, 0 for a free place.
std::array<std::atomic<pid_t>, MaxEndOnSignal> Children{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Puts `to` in the first slot that holds `from`; false when none does.
bool ReplaceChild(pid_t from, pid_t to) {
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto &slot : Children) {
        pid_t expected = from;
        if (slot.compare_exchange_strong(expected, to)) return true;
    }
    return false;
}

// Ends every registered child and waits for it: SIGTERM first, SIGKILL for one still running
// after the grace time, each to the child's process group. Only async-signal-safe calls.
void EndRegisteredChildren() {
    bool any = false;
    for (auto &slot : Children) {
        const pid_t pid = slot.load();
        if (pid > 0 && SignalProcessGroup(pid, SIGTERM)) any = true;
    }
    if (!any) return;
    constexpr long TickNanoseconds = 10'000'000;
    const long ticks = EndOnSignalGraceSeconds * (1'000'000'000L / TickNanoseconds);
    for (long tick = 0;; ++tick) {
        bool running = false;
        for (auto &slot : Children) {
            const pid_t pid = slot.load();
            if (pid <= 0) continue;
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, tick < ticks ? WNOHANG : 0);
            if (ended == 0) {
                running = true;
            } else if (ended < 0 && errno == EINTR) {
                running = true;
            } else {
                slot.store(0);  // reaped here, or by the thread that waits for it
            }
        }
        if (!running) return;
        if (tick + 1 == ticks) {
            for (auto &slot : Children)
                if (const pid_t pid = slot.load(); pid > 0) SignalProcessGroup(pid, SIGKILL);
        }
        const timespec pause{0, TickNanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

void CleanUpAndExit(int status) {
    Handling.store(true);
    // A child could otherwise write again what is about to be removed.
    EndRegisteredChildren();
    for (auto &slot : Truncations) {
        const int fd = slot.Fd.load();
        if (fd >= 0 && ::ftruncate(fd, slot.Length.load()) != 0) {
            // Nothing more to try on the way out.
        }
    }
    // Files first, then the folders they were in.
    for (auto &slot : Slots) {
        const char *path = slot.load();
        if (path != nullptr) ::unlink(path);
    }
    for (auto &slot : Slots) {
        const char *path = slot.load();
        if (path != nullptr) ::rmdir(path);
    }
    ::_exit(status);
}

namespace {

[[noreturn]] void RemoveRegisteredAndExitNow(int signo) {
    // A limit met, not a request: said.
    if (signo == SIGXCPU) {
        static constexpr char said[] = "CPU time limit exceeded: the run stopped\n";
        if (::write(STDERR_FILENO, said, sizeof said - 1) < 0) {
            // Nothing more to say it with.
        }
    }
    // Whenever it comes, outputs in place or not: whoever sent it sees that it ended the run.
    CleanUpAndExit(128 + signo);
}

extern "C" void RemoveRegisteredAndExit(int signo) {
    // Stored before Creating is read, and the maker lowers Creating before it reads this:
    // one of the two always sees the other and ends the process.
    Deferred.store(signo);
    if (Creating.load() > 0) return;
    RemoveRegisteredAndExitNow(signo);
}

}  // namespace

void InstallSignalCleanup() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // A reader that went away is reported as a failed write, and so is a file that would
        // outgrow the file-size limit (EFBIG), as a full disk is: the run cleans up after both.
        ::signal(SIGPIPE, SIG_IGN);
        ::signal(SIGXFSZ, SIG_IGN);
        // A second signal during the cleanup waits; the first one ends the process.
        const sigset_t mask = EndingSignalSet();
        ForEachEndingSignal([&mask](int signo) {
            struct sigaction old {};
            if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
            struct sigaction action {};
            action.sa_handler = RemoveRegisteredAndExit;
            action.sa_mask = mask;
            action.sa_flags = 0;
            ::sigaction(signo, &action, nullptr);
        });
    });
}

namespace {

// A registration's copy of a path of up to room bytes, had before what it names is made: memory
// that ran out between the making and the registration would end the process with the file made
// and not registered.
std::unique_ptr<char[]> RegistryCopy(std::size_t room) { return std::unique_ptr<char[]>(new char[room + 1]); }

// Puts copy in a free slot, which owns it from then on; false when the registry is full.
bool Place(std::unique_ptr<char[]> &copy) {
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto &slot : Slots) {
        char *empty = nullptr;
        if (slot.compare_exchange_strong(empty, copy.get())) {
            copy.release();
            return true;
        }
    }
    return false;
}

}  // namespace

bool RegisterRemoveOnSignal(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    std::unique_ptr<char[]> copy = RegistryCopy(path.size());
    std::memcpy(copy.get(), path.c_str(), path.size() + 1);
    return Place(copy);
}

bool UnregisterRemoveOnSignal(const std::string &path) {
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto &slot : Slots) {
        const char *current = slot.load();
        if (current == nullptr || path != current) continue;
        char *taken = slot.exchange(nullptr);
        // Every access is sequentially consistent: a handler that read this slot before it
        // was emptied set Handling before that read, so it is seen here.
        if (!Handling.load()) delete[] taken;
        return true;
    }
    return false;
}

SignalCleanupDeferred::SignalCleanupDeferred() {
    // Within a scope of this thread, a signal that came is held by the outer scope.
    if (ScopeDepth++ > 0) return;
    Creating.fetch_add(1);
    // A handler that already saw no maker is removing the registered files: nothing new now.
    if (const int signo = Deferred.load(); signo != 0) RemoveRegisteredAndExitNow(signo);
}

SignalCleanupDeferred::~SignalCleanupDeferred() {
    if (--ScopeDepth > 0) return;
    const int saved = errno;
    Creating.fetch_sub(1);
    if (const int signo = Deferred.load(); signo != 0 && Creating.load() == 0) RemoveRegisteredAndExitNow(signo);
    errno = saved;
}

int CreateUniqueFileRemovedOnSignal(const std::string &folder, const std::string &prefix, const std::string &suffix,
                                    std::string &path) {
    // The room for the path and for its registration are had first: nothing is allocated once
    // the file is made.
    const std::size_t longest = std::max<std::size_t>(folder.size(), 1) + 1 + prefix.size() + 6 + suffix.size();
    path.reserve(longest);
    std::unique_ptr<char[]> copy = RegistryCopy(longest);
    const SignalCleanupDeferred deferred;
    const int fd = CreateUniqueFile(folder, prefix, suffix, path);
    const int saved = errno;
    if (fd >= 0 && path.size() <= longest) {
        std::memcpy(copy.get(), path.c_str(), path.size() + 1);
        Place(copy);
    } else if (fd >= 0) {
        RegisterRemoveOnSignal(path);
    }
    errno = saved;
    return fd;
}

int MakeFileRemovedOnSignal(const std::string &path, const std::function<int()> &make) {
    std::unique_ptr<char[]> copy = RegistryCopy(path.size());
    std::memcpy(copy.get(), path.c_str(), path.size() + 1);
    const SignalCleanupDeferred deferred;
    const int fd = make();
    const int saved = errno;
    if (fd >= 0) Place(copy);
    errno = saved;
    return fd;
}

int CreateFileRemovedOnSignal(const std::string &path, int flags, unsigned mode) {
    return MakeFileRemovedOnSignal(
        path, [&] { return ::open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(mode)); });
}

bool RegisterTruncateOnSignal(int fd, off_t length) {
    if (fd < 0) return false;
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto &slot : Truncations) {
        if (slot.Fd.load() >= 0) continue;
        // The length is in place before the handler can see the descriptor.
        slot.Length.store(length);
        slot.Fd.store(fd);
        return true;
    }
    return false;
}

bool UnregisterTruncateOnSignal(int fd) {
    if (fd < 0) return false;
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    for (auto &slot : Truncations) {
        int expected = fd;
        if (slot.Fd.compare_exchange_strong(expected, -1)) return true;
    }
    return false;
}

namespace {

std::atomic<const char *> OutOfMemoryText{nullptr};
std::atomic<int> OutOfMemoryStatus{1};
// The run's own status once its outputs are in place, or -1.
std::atomic<int> PlacedStatus{-1};
std::terminate_handler PreviousTerminate = nullptr;

}  // namespace

void SetOutOfMemoryRunStatus(int status) { PlacedStatus.store(status < 0 ? -1 : status); }

void OutOfMemoryExit() {
    if (const char *text = OutOfMemoryText.load(); text != nullptr) {
        if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
            // Nothing more to say it with.
        }
    }
    const int placed = PlacedStatus.load();
    CleanUpAndExit(placed >= 0 ? placed : OutOfMemoryStatus.load());
}

namespace {

void TerminateOnException() {
    // A failed allocation that reached no handler (one thrown without the new handler, or out
    // of a function that may not throw) ends the run like any other.
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::bad_alloc &) {
            OutOfMemoryExit();
        } catch (...) {
        }
    }
    if (PreviousTerminate != nullptr) PreviousTerminate();
    std::abort();
}

}  // namespace

void InstallOutOfMemoryExit(const char *text, int status) {
    OutOfMemoryText.store(text);
    OutOfMemoryStatus.store(status);
    std::set_new_handler(OutOfMemoryExit);
    static std::once_flag installed;
    std::call_once(installed, [] { PreviousTerminate = std::set_terminate(TerminateOnException); });
}

bool RegisterEndOnSignal(pid_t pid) { return pid > 0 && ReplaceChild(0, pid); }

bool UnregisterEndOnSignal(pid_t pid) { return pid > 0 && ReplaceChild(pid, 0); }

bool SignalProcessGroup(pid_t leader, int signal) {
    return ::kill(-leader, signal) == 0 || ::kill(leader, signal) == 0;
}

bool EndWithinGrace(const std::function<bool(int signal)> &send, const std::function<bool()> &ended) {
    if (!send(SIGTERM)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(EndOnSignalGraceSeconds);
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= until) {
            send(SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool EndRegisteredChild(pid_t pid) {
    if (pid <= 0) return false;
    const auto registered = [pid] {
        for (const auto &slot : Children)
            if (slot.load() == pid) return true;
        return false;
    };
    // Under the registry's lock the child cannot be let go of, and so not reaped, meanwhile.
    return EndWithinGrace(
        [&registered, pid](int signal) {
            const std::lock_guard<std::mutex> lock(RegistryMutex());
            return registered() && SignalProcessGroup(pid, signal);
        },
        [&registered] {
            const std::lock_guard<std::mutex> lock(RegistryMutex());
            return !registered();
        });
}

std::size_t RegisteredRemoveOnSignal() {
    std::size_t count = 0;
    for (const auto &slot : Slots)
        if (slot.load() != nullptr) ++count;
    return count;
}

}  // namespace melvane
