#pragma once

#include <ctime>

namespace platform {

// The calendar time of `seconds` in the local time zone, safe to call from any thread.
[[nodiscard]] inline std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
#if defined(_WIN32)
    (void)::localtime_s(&local, &seconds);
#else
    (void)::localtime_r(&seconds, &local);
#endif
    return local;
}

}  // namespace platform
