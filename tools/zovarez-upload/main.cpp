#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "upload_tool.hpp"

namespace {

// The first interrupt cancels cleanly; the second ends the process at once.
extern "C" void onSignal(int signal) {
    if (uploadtool::RequestStop()) std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto options = uploadtool::ParseArguments(arguments);
    if (!options) {
        std::cerr << "zovarez-upload: " << options.error().message << "\n" << uploadtool::Usage();
        return uploadtool::kExitUsage;
    }
    if (options->help) {
        std::cout << uploadtool::Usage();
        return uploadtool::kExitOk;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::optional<std::string> token;
    if (const char* value = std::getenv("ZOVAREZ_TOKEN")) token = value;
    return uploadtool::Run(*options, token, std::cerr);
}
