#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace testing_support {

// std::latch's interface on a mutex and a condition variable. The MinGW-w64 build's libstdc++
// (GCC 12) waits on atomics by reading the value outside the lock its wake-up takes, so a
// std::latch there can miss its count_down and wait for ever; this one cannot.
class Latch {
public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down(std::ptrdiff_t n = 1) {
        std::lock_guard lock(mutex_);
        count_ -= n;
        if (count_ <= 0) reached_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        reached_.wait(lock, [this] { return count_ <= 0; });
    }

    void arrive_and_wait(std::ptrdiff_t n = 1) {
        count_down(n);
        wait();
    }

    [[nodiscard]] bool try_wait() {
        std::lock_guard lock(mutex_);
        return count_ <= 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::ptrdiff_t count_;
};

}  // namespace testing_support
