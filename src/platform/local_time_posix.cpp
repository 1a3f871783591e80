/*
 * Has localtime_r fill a struct on the stack, not the C library's shared one.
 */
#include "platform/local_time.hpp"

namespace platform {

std::tm LocalTime(std::time_t seconds) {
    std::tm local{};
    (void)::localtime_r(&seconds, &local);
    return local;
}

}  // namespace platform
