/*
 * Fills the span from the system's preferred generator, in chunks because the call takes a 32-bit
 * ULONG length while a span's size may be larger.
 */
#include "platform/random_bytes.hpp"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

namespace platform {

bool RandomBytes(std::span<unsigned char> bytes) {
    while (!bytes.empty()) {
        const auto chunk = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), ULONG_MAX));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data(), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        bytes = bytes.subspan(chunk);
    }
    return true;
}

}  // namespace platform
