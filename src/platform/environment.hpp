#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// One environment variable in UTF-8 (on Windows read as UTF-16, not through the ANSI code page);
// empty when unset.
[[nodiscard]] std::optional<std::string> EnvironmentVariable(std::string_view name);

// The command line's arguments after the program's name, in UTF-8. On Windows they are read
// again from the process's UTF-16 command line: argv holds them in the ANSI code page.
[[nodiscard]] std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform
