#pragma once

#include <mutex>
#include <string_view>

#include "shell/shell.hpp"

namespace shell {

// Writes one line per message to standard error: the level tag and the text. Lines below the
// threshold are dropped; a release build keeps only Error lines.
class StderrLogger {
public:
    explicit StderrLogger(LogLevel threshold) : threshold_(threshold) {}
    void Write(LogLevel level, std::string_view text);

private:
    LogLevel threshold_;
    std::mutex mutex_;  // keeps lines of concurrent tasks whole
};

[[nodiscard]] std::string_view LevelTag(LogLevel level);

}  // namespace shell
