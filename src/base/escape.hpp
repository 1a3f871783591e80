#pragma once

#include <string>
#include <string_view>

namespace base {

// A path (or any outside text) made safe for one log line: line breaks, tabs, every other byte
// below 0x20 and DEL become \n, \r, \t or \xNN, so a file name cannot start a forged line.
// Everything else, UTF-8 and backslashes included, stays as it is.
[[nodiscard]] inline std::string EscapeForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') escaped += "\\n";
        else if (c == '\r') escaped += "\\r";
        else if (c == '\t') escaped += "\\t";
        else if (byte < 0x20 || byte == 0x7f) {
            escaped += "\\x";
            escaped.push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0x0f]);
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace base
