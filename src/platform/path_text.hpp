#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Paths are UTF-8 text inside the program, with '/' between elements. These cross into and out of
// std::filesystem::path without the Windows ANSI code page.
[[nodiscard]] std::filesystem::path ToPath(std::string_view utf8);
[[nodiscard]] std::string FromPath(const std::filesystem::path& path);

// A path as the program writes it: on Windows every '\' becomes '/' ("C:\Volo" -> "C:/Volo");
// elsewhere the text stays as it is.
[[nodiscard]] std::string PortableSeparators(std::string_view path);

// How many leading characters of a path (already with '/' separators) name its root, which
// cleaning keeps as it is: "/" on Linux; "C:/", "C:", "//server/share/" or "/" on Windows. 0 for
// a relative path.
[[nodiscard]] std::size_t RootLength(std::string_view path);

}  // namespace platform
