/*
 * Paths here are plain byte strings with '/' separators, so text passes through unchanged and the
 * root is at most one leading '/': "//a" gives 1.
 */
#include "platform/path_text.hpp"

namespace platform {

std::filesystem::path ToPath(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string FromPath(const std::filesystem::path& path) { return path.native(); }

std::string PortableSeparators(std::string_view path) { return std::string(path); }

std::size_t RootLength(std::string_view path) { return !path.empty() && path.front() == '/' ? 1 : 0; }

}  // namespace platform
