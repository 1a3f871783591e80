#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace base {

// Case rules for protocol text (extensions, header names, JSON keys): ASCII only, whatever the
// process's locale, which GTK sets from the environment.
[[nodiscard]] constexpr char ToLowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string ToLowerASCII(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = ToLowerASCII(c);
    return lower;
}

[[nodiscard]] inline bool EqualFoldASCII(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerASCII(x) == ToLowerASCII(y); });
}

}  // namespace base
