#pragma once

#include <algorithm>
#include <chrono>

namespace oidc {

// How long to wait after the n-th failure in a row (n >= 1) before asking the provider again:
// 1 s doubling up to 60 s, of which a random part (unit in [0, 1)) is taken off, between half
// and all of it, so that many clients do not come back in step.
[[nodiscard]] inline std::chrono::milliseconds Backoff(int failures, double unit) {
    using std::chrono::milliseconds;
    constexpr milliseconds kFirst{1000};
    constexpr milliseconds kLongest{60'000};
    const int doublings = std::clamp(failures - 1, 0, 6);  // 2^6 s is past the longest already
    const milliseconds full = std::min(kLongest, kFirst * (1 << doublings));
    const double kept = 0.5 + 0.5 * std::clamp(unit, 0.0, 1.0);
    return milliseconds(static_cast<milliseconds::rep>(static_cast<double>(full.count()) * kept));
}

}  // namespace oidc
