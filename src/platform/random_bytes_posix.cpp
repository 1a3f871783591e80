/*
 * Fills the span from getrandom, looping because one call may return fewer bytes than asked or be
 * interrupted by a signal (EINTR).
 */
#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool RandomBytes(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR) return false;
    }
    return true;
}

}  // namespace platform
