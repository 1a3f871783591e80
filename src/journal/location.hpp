#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace journal {

// Reads one environment variable; empty when unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// $XDG_STATE_HOME/zovarez/journal.sqlite3, or ~/.local/state/zovarez/journal.sqlite3 when
// XDG_STATE_HOME is unset, empty or relative (which the base directory rules ignore). Fails when
// neither it nor HOME is an absolute path.
[[nodiscard]] base::Result<std::filesystem::path> DefaultPath(const Environment& environment);

// Makes `path` safe to hand to SQLite: its folder exists (created 0700, parents as needed) and is a
// real folder of ours; the file is created 0600 with O_EXCL, or, when it exists, is a regular file
// of ours reached without a symbolic link, whose wider mode is narrowed to 0600. Refuses otherwise.
[[nodiscard]] base::Result<void> PrepareFile(const std::filesystem::path& path);

}  // namespace journal
