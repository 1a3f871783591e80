#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace oidc {

// n bytes from the system's cryptographic random source, base64url without padding
// (16 bytes give 22 characters).
[[nodiscard]] base::Result<std::string> randString(std::size_t n);

// SHA-256 digest of the bytes (raw, 32 bytes).
[[nodiscard]] std::string SHA256(std::string_view bytes);

// Constant-time comparison of two secrets of possibly different length.
[[nodiscard]] bool EqualSecrets(std::string_view a, std::string_view b);

}  // namespace oidc
