#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace testing_support {

// One word for /bin/sh, whatever the text holds: in single quotes, an embedded ' as '\''.
[[nodiscard]] std::string ShellQuote(std::string_view text);

// Whether RunCommand can run anything here: not on Windows.
[[nodiscard]] bool CanRunCommands();

// Runs a command through /bin/sh; its standard output when it exits with status 0, otherwise an
// error that says how it ended (the command's own errors go to the test's standard error).
[[nodiscard]] base::Result<std::string> RunCommand(const std::string& command);

}  // namespace testing_support
