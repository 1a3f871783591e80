#pragma once

#include <ctime>

namespace platform {

// The calendar time of `seconds` in the local time zone, safe to call from any thread.
[[nodiscard]] std::tm LocalTime(std::time_t seconds);

}  // namespace platform
