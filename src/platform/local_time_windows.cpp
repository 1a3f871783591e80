/*
 * Uses localtime_s, whose Windows form takes the result first and the time second.
 */
#include "platform/local_time.hpp"

namespace platform {

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    (void)::localtime_s(&local, &seconds);
    return local;
}

}  // namespace platform
