#pragma once

#include <span>

namespace platform {

// Fills `bytes` from the system's cryptographic random source; false when it gave none.
[[nodiscard]] bool RandomBytes(std::span<unsigned char> bytes);

}  // namespace platform
