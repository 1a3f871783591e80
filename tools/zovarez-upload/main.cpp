/*
 * Turns the command line into options and hands them to the upload tool, whose result becomes the
 * exit status. Wrong arguments and a help request end early; the access token comes from the
 * environment alone.
 */
#include <iostream>
#include <string>
#include <vector>

#include "platform/console_interrupt.hpp"
#include "platform/environment.hpp"
#include "upload_tool.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = platform::CommandLineArguments(argc, argv);
    auto options = uploadtool::ParseArguments(arguments);
    if (!options) {
        std::cerr << "zovarez-upload: " << options.error().message << "\n" << uploadtool::Usage();
        return uploadtool::kExitUsage;
    }
    if (options->help) {
        std::cout << uploadtool::Usage();
        return uploadtool::kExitOk;
    }
    // The first interrupt cancels cleanly; the second ends the process at once.
    platform::OnConsoleInterrupt(&uploadtool::RequestStop);
    return uploadtool::Run(*options, platform::EnvironmentVariable("ZOVAREZ_TOKEN"), std::cerr);
}
