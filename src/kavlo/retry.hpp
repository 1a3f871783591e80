#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "net/http.hpp"

namespace kavlo {

// Waits `delay` unless `stop` is requested first, then returns false at once.
using Sleeper = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;
// A number in [0, 1).
using RandomSource = std::function<double()>;

// The real sleeper: a condition wait that a stop request wakes.
[[nodiscard]] bool SleepFor(std::chrono::milliseconds delay, std::stop_token stop);
// Uniform numbers from a generator of the calling thread.
[[nodiscard]] double UniformRandom();

// When and how long to wait before trying a step of an upload again. The sleeper and the random
// source are injected so that tests take no real time and see fixed delays.
struct RetryPolicy {
    int maxAttempts = 6;  // per file, all steps together
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{30000};
    // A server's Retry-After is honoured up to this long: a worker is not held for hours.
    std::chrono::seconds maxRetryAfter{300};
    Sleeper sleep = SleepFor;
    RandomSource random = UniformRandom;

    // The wait after the `failed`-th failed attempt (1-based): firstDelay doubling up to maxDelay,
    // of which a random half is dropped so that workers that failed together do not return
    // together; at least the server's Retry-After when it sent one.
    [[nodiscard]] std::chrono::milliseconds Delay(int failed, std::optional<std::chrono::seconds> retryAfter) const;
    // Waits Delay(...); false when `stop` ended the wait.
    [[nodiscard]] bool Wait(int failed, std::optional<std::chrono::seconds> retryAfter, std::stop_token stop) const;
};

// A reply status that says the request may succeed later and nothing was done: 408, 429, 5xx.
[[nodiscard]] constexpr bool TransientStatus(long status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The reply's Retry-After in seconds; none when absent, not a number of seconds (an HTTP date
// is not used) or out of range.
[[nodiscard]] std::optional<std::chrono::seconds> RetryAfter(const net::Response& response);

}  // namespace kavlo
