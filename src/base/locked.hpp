#pragma once

#include <mutex>
#include <utility>

namespace base {

// A value reachable only while its mutex is held: every read and write goes through WithLocked,
// so no caller can touch it unguarded or forget the lock. The owner names the race it prevents
// where it declares one.
template <typename T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    // Runs fn with the value under the lock; fn must not block on the network or call back into
    // the owner (the mutex is not recursive).
    template <typename F>
    decltype(auto) WithLocked(F&& fn) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(value_);
    }
    template <typename F>
    decltype(auto) WithLocked(F&& fn) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(fn)(static_cast<const T&>(value_));
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace base
