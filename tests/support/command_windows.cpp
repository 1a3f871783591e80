#include "support/command.hpp"

namespace testing_support {

// The commands are /bin/sh ones, which a Windows process does not have.
bool CanRunCommands() { return false; }

base::Result<std::string> RunCommand(const std::string& command) {
    return base::Fail("cannot start " + command + ": no POSIX shell on Windows");
}

}  // namespace testing_support
