/*
 * Copies the environment and arguments into owned strings, bytes unchanged; a variable set to
 * nothing gives "", not nullopt.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace platform {

std::optional<std::string> EnvironmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    // With argc 0, argv + 1 would lie past argv + argc.
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace platform
