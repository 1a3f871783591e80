/*
 * Runs commands through popen and turns the way they ended into output or an error text.
 */
#include "support/command.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace testing_support {

bool CanRunCommands() { return true; }

base::Result<std::string> RunCommand(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return base::Fail("cannot start " + command + ": " + std::strerror(errno));
    std::string output;
    char buffer[4096];
    // The counted append keeps zero bytes. Reading to the end before pclose keeps the command from
    // blocking on a full pipe.
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = ::pclose(pipe);
    if (status == -1) return base::Fail("cannot wait for " + command + ": " + std::strerror(errno));
    // An exit status exists only after a normal exit, so a signal is ruled out first.
    if (WIFSIGNALED(status)) return base::Fail(command + ": killed by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return base::Fail(command + ": exit status " + std::to_string(WEXITSTATUS(status)));
    return output;
}

}  // namespace testing_support
