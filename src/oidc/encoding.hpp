#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oidc {

// Base64url without padding; decoding rejects padding and characters outside the alphabet.
[[nodiscard]] std::string Base64URLEncode(std::string_view bytes);
[[nodiscard]] std::optional<std::string> Base64URLDecode(std::string_view text);
// Standard base64 with padding (HTTP Basic credentials).
[[nodiscard]] std::string Base64Encode(std::string_view bytes);

// application/x-www-form-urlencoded escaping of one key or value: unreserved characters stay,
// a space becomes "+", everything else %XX.
[[nodiscard]] std::string QueryEscape(std::string_view text);

// Text for HTML content and quoted attribute values: & < > " ' as character references.
[[nodiscard]] std::string HTMLEscape(std::string_view text);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Joins the fields as key=value pairs with "&", in the given order.
[[nodiscard]] std::string EncodeForm(const FormFields& fields);
// The same with the keys sorted (stable for equal keys).
[[nodiscard]] std::string EncodeFormSorted(FormFields fields);
// Splits a form body; a malformed escape in a pair drops that pair.
[[nodiscard]] FormFields DecodeForm(std::string_view body);

}  // namespace oidc
