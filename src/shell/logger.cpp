/*
 * Builds each log line completely before taking the lock and writes it in one call, so the lock is
 * held only for the output.
 */
#include "shell/logger.hpp"

#include <cstdio>
#include <string>

namespace shell {

std::string_view LevelTag(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEB | ";
        case LogLevel::Info: return "INF | ";
        case LogLevel::Warning: return "WAR | ";
        case LogLevel::Error: return "ERR | ";
    }
    // Reached by a value that no case names, which then shows as an error.
    return "ERR | ";
}

void StderrLogger::Write(LogLevel level, std::string_view text) {
    if (level < threshold_) return;
    std::string line(LevelTag(level));
    line.reserve(line.size() + text.size() + 1);
    // A message stays one line even when an error text carries line breaks.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace shell
