/*
 * Turns a failure count and a server's Retry-After into a wait that a stop request can cut short.
 * RetryAfter parses the header, Delay combines it with the jittered backoff, and Wait sleeps for
 * the result. Callers count the attempts themselves and pass the count in.
 */
#include "kavlo/retry.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <random>

#include "base/backoff.hpp"

namespace kavlo {

bool SleepFor(std::chrono::milliseconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies: the wait ends with the time or with the stop request.
    (void)wake.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

double UniformRandom() {
    // Per-thread state needs no lock; seeding happens once, on the thread's first call.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::chrono::milliseconds RetryPolicy::Delay(int failed, std::optional<std::chrono::seconds> retryAfter) const {
    auto delay = base::Backoff(failed, random ? random() : 0.0, firstDelay, maxDelay);
    if (retryAfter) {
        // Capping before the conversion keeps a huge header value from overflowing in
        // milliseconds. With the defaults, 600 s becomes 300000 ms, which may exceed maxDelay.
        const auto asked = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(*retryAfter, maxRetryAfter));
        delay = std::max(delay, asked);
    }
    return delay;
}

bool RetryPolicy::Wait(int failed, std::optional<std::chrono::seconds> retryAfter, std::stop_token stop) const {
    if (stop.stop_requested()) return false;
    const auto delay = Delay(failed, retryAfter);
    return sleep ? sleep(delay, std::move(stop)) : SleepFor(delay, std::move(stop));
}

std::optional<std::chrono::seconds> RetryAfter(const net::Response& response) {
    const auto value = response.HeaderValue("Retry-After");
    if (!value || value->empty()) return std::nullopt;
    std::int64_t seconds = 0;
    const auto* end = value->data() + value->size();
    const auto [next, error] = std::from_chars(value->data(), end, seconds);
    // Requiring next == end rejects "120abc"; "0" passes and leaves the backoff unchanged.
    if (error != std::errc() || next != end || seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace kavlo
