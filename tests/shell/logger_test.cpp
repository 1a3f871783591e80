#include "shell/logger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Captured(shell::LogLevel threshold, const std::vector<std::pair<shell::LogLevel, std::string>>& lines) {
    testing::internal::CaptureStderr();
    shell::StderrLogger logger(threshold);
    for (const auto& [level, text] : lines) logger.Write(level, text);
    return testing::internal::GetCapturedStderr();
}

TEST(StderrLogger, AReleaseThresholdKeepsOnlyErrorLines) {
    using enum shell::LogLevel;
    EXPECT_EQ(Captured(Error, {{Debug, "d"}, {Info, "i"}, {Warning, "w"}, {Error, "e"}}), "ERR | e\n");
}

TEST(StderrLogger, ADebugThresholdTagsEveryLevelAndKeepsMessagesOnOneLine) {
    using enum shell::LogLevel;
    EXPECT_EQ(Captured(Debug, {{Debug, "d"}, {Info, "i"}, {Warning, "w"}, {Error, "two\nlines"}}),
              "DEB | d\nINF | i\nWAR | w\nERR | two lines\n");
}

}  // namespace
