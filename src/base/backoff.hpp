#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace base {

// How long to wait after the n-th failure in a row (n >= 1): `first` doubling up to `longest`, of
// which a random part (`unit` in [0, 1)) of the second half is kept, so that clients that failed
// together do not come back in step. Between half and all of the full delay.
[[nodiscard]] inline std::chrono::milliseconds Backoff(int failures, double unit, std::chrono::milliseconds first,
                                                       std::chrono::milliseconds longest) {
    auto full = first;
    for (int i = 1; i < failures && full < longest; ++i) full *= 2;
    full = std::min(full, longest);
    const auto half = full / 2;
    const double kept = std::clamp(unit, 0.0, 1.0);
    return half + std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(half.count()) * kept));
}

}  // namespace base
