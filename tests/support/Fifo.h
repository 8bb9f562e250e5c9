// Calls that must not wait on a FIFO, checked without hanging the suite when they do.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace melvane::test {

// Runs call on a thread of its own and waits up to seconds for it. A call still going then is
// taken to wait for a writer of the FIFO at fifo (or a link to it): the FIFO is opened for
// writing and closed, which lets it go on to its end. False when it had to be let go so.
inline bool EndsWithoutAWriter(const std::function<void()> &call, const std::string &fifo, int seconds = 10) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread thread(std::move(task));
    const bool ended = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    thread.join();
    done.get();
    return ended;
}

// Everything a reader gets from in until its writers close it; in is closed.
inline std::string ReadToEnd(int in) {
    std::string read;
    char buffer[65536];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;)
        read.append(buffer, static_cast<std::size_t>(got));
    ::close(in);
    return read;
}

// A reader that opens the FIFO at fifo and reads nothing, as a pager that nobody scrolls does:
// a writer waits once the pipe holds all it can.
class HoldingReader {
public:
    explicit HoldingReader(const std::string &fifo) : Fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~HoldingReader() { Leave(); }
    HoldingReader(const HoldingReader &) = delete;
    HoldingReader &operator=(const HoldingReader &) = delete;
    bool IsOpen() const { return Fd >= 0; }
    // The pipe holds all it can: its writer can write no more.
    bool Full() const {
        int held = 0;
        const int size = ::fcntl(Fd, F_GETPIPE_SZ);
        return size > 0 && ::ioctl(Fd, FIONREAD, &held) == 0 && held >= size;
    }
    // What the pipe holds now, read without waiting for more.
    std::string Held() {
        std::string read;
        char buffer[65536];
        for (ssize_t got; (got = ::read(Fd, buffer, sizeof buffer)) > 0;)
            read.append(buffer, static_cast<std::size_t>(got));
        return read;
    }
    // The reader goes: a writer's next write fails (EPIPE) where no other reader is left.
    void Leave() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }

private:
    int Fd;
};

// A reader that comes to the FIFO at fifo after about seconds, unless Stop comes first: a call
// that must never wait for a reader then fails its test instead of hanging the suite.
class LateReader {
public:
    explicit LateReader(std::string fifo, int seconds = 30)
        : Fifo(std::move(fifo)), Thread([this, seconds] {
              for (int i = 0; i < seconds * 100 && !Stopped; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (Stopped) return;
              Rescued = true;
              ReadToEnd(::open(Fifo.c_str(), O_RDONLY | O_CLOEXEC));
          }) {}
    ~LateReader() { Came(); }
    LateReader(const LateReader &) = delete;
    LateReader &operator=(const LateReader &) = delete;
    void Stop() { Stopped = true; }
    // Stops it and waits for it; whether it had to come.
    bool Came() {
        Stop();
        if (Thread.joinable()) Thread.join();
        return Rescued;
    }

private:
    std::string Fifo;
    std::atomic<bool> Stopped{false};
    std::atomic<bool> Rescued{false};
    std::thread Thread;
};

// A FIFO made at path that its reader holds without reading, and a reader that comes after about
// rescueSeconds should a writer wait on it all the same, so that the test fails rather than
// hangs.
struct HeldFifo {
    explicit HeldFifo(const std::string &path, int rescueSeconds = 15)
        : Made(::mkfifo(path.c_str(), 0600) == 0), Holder(path), Rescuer(path, rescueSeconds) {}
    bool Made;  // the FIFO was made
    HoldingReader Holder;
    LateReader Rescuer;
};

}  // namespace melvane::test
