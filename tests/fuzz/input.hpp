#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits an input at its first NUL byte: targets that take two texts (a key set and a token, a
// Host header and a query) read them this way, so a seed is the two texts with a NUL between.
inline std::pair<std::string_view, std::string_view> SplitAtNul(std::string_view input) {
    const auto nul = input.find('\0');
    if (nul == std::string_view::npos) return {input, {}};
    return {input.substr(0, nul), input.substr(nul + 1)};
}

}  // namespace fuzz
