/*
 * Gives tests a hand-moved clock, a search over captured shell logs and a JSON reply builder.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "oidc/types.hpp"
#include "shell/headless_shell.hpp"

namespace oidc::testing {

// A clock the test moves by hand.
class ManualClock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000)))
        : now_(std::make_shared<std::atomic<TimePoint::rep>>(start.time_since_epoch().count())) {}

    [[nodiscard]] TimePoint Now() const { return TimePoint(TimePoint::duration(now_->load())); }
    void Advance(TimePoint::duration by) { now_->fetch_add(by.count()); }
    [[nodiscard]] Clock AsClock() const {
        // Captures the shared counter rather than this object, so the returned clock follows later
        // Advance calls and may outlive the ManualClock.
        return [now = now_] { return TimePoint(TimePoint::duration(now->load())); };
    }

private:
    // Copies of a ManualClock share this count, so advancing one moves them all.
    std::shared_ptr<std::atomic<TimePoint::rep>> now_;
};

// True when any captured log line contains the text.
inline bool AnyLogContains(const shell::HeadlessShell& shell, const std::string& text) {
    // An empty string is found at position 0 of any line, so it would match without proving
    // anything.
    if (text.empty()) return false;
    for (const auto& line : shell.Logs()) {
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

inline net::Response JSONResponse(long status, const std::string& body) {
    return {status, {{"Content-Type", "application/json"}}, body};
}

}  // namespace oidc::testing
