// A limit on a test's wait that must end: past it the test fails, said on standard error, and its
// process ends with status 1, where the wait would otherwise hang with nothing to end it (a
// thread waited for that never started).
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace melvane::test {

class Deadline {
public:
    // what: the wait, as the failure names it.
    Deadline(std::chrono::seconds limit, std::string what) : What(std::move(what)) {
        Watch = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(Lock);
            if (Changed.wait_for(lock, limit, [this] { return Over; })) return;
            const testing::TestInfo *test = testing::UnitTest::GetInstance()->current_test_info();
            std::fprintf(stderr, "%s.%s: %s has not ended within %lld seconds: the test fails\n",
                         test != nullptr ? test->test_suite_name() : "?", test != nullptr ? test->name() : "?",
                         What.c_str(), static_cast<long long>(limit.count()));
            std::fflush(stderr);
            ::_exit(1);
        });
    }
    ~Deadline() {
        {
            const std::lock_guard<std::mutex> lock(Lock);
            Over = true;
        }
        Changed.notify_all();
        Watch.join();
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Over = false;
    std::string What;
    std::thread Watch;
};

}  // namespace melvane::test
