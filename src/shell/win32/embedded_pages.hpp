#pragma once

#include <optional>
#include <string_view>

namespace shell::win32 {

// A file of the pages' tree embedded in the executable, by its path ("/index.html"); none when the
// tree has no such file. Generated at build time from the built pages.
[[nodiscard]] std::optional<std::string_view> EmbeddedPage(std::string_view path);

}  // namespace shell::win32
