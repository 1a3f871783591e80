#pragma once

#include <chrono>

#include "base/backoff.hpp"

namespace oidc {

// How long to wait after the n-th failure in a row (n >= 1) before asking the provider again:
// 1 s doubling up to 60 s, jittered (see base::Backoff).
[[nodiscard]] inline std::chrono::milliseconds Backoff(int failures, double unit) {
    return base::Backoff(failures, unit, std::chrono::seconds(1), std::chrono::seconds(60));
}

}  // namespace oidc
