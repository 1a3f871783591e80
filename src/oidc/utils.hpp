#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace oidc {

// n bytes from the system's cryptographic random source, base64url without padding
// (16 bytes give 22 characters).
[[nodiscard]] base::Result<std::string> randString(std::size_t n);

// Base64url without padding; decoding rejects padding and characters outside the alphabet.
[[nodiscard]] std::string Base64URLEncode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> Base64URLDecode(std::string_view text);
// Standard base64 with padding (HTTP Basic credentials).
[[nodiscard]] std::string Base64Encode(std::string_view bytes);

// SHA-256 digest of the bytes (raw, 32 bytes).
[[nodiscard]] std::string SHA256(std::string_view bytes);

// application/x-www-form-urlencoded escaping of one key or value: unreserved characters stay,
// a space becomes "+", everything else %XX.
[[nodiscard]] std::string QueryEscape(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Joins the fields as key=value pairs with "&", in the given order.
[[nodiscard]] std::string EncodeForm(const FormFields& fields);
// The same with the keys sorted (stable for equal keys).
[[nodiscard]] std::string EncodeFormSorted(FormFields fields);
// Splits a form body; a malformed escape in a pair drops that pair.
[[nodiscard]] FormFields DecodeForm(std::string_view body);

// Constant-time comparison of two secrets of possibly different length.
[[nodiscard]] bool EqualSecrets(std::string_view a, std::string_view b);

}  // namespace oidc
