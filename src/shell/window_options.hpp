#pragma once

// What the program asks of its window, the same on every platform; each shell (gtk/, win32/) takes
// this record.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace shell {

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// Where the pages come from: the tree embedded in the executable, or (tests, development) a folder
// on disk.
struct Assets {
    enum class Kind { Resource, Directory };
    Kind kind = Kind::Resource;
    std::string location;  // embedded tree's prefix ("/zovarez/dist") or folder
};

enum class Automation { Off, On };

struct WindowOptions {
    std::string title;
    int width = 1024;
    int height = 768;
    Rgba background;
    Assets assets;
    std::function<void(const Context&)> onDomReady;
    std::vector<Binding> bindings;
    Environment environment;
    LogLevel logThreshold = LogLevel::Error;
    // Website data (local storage, cookies) and cache; empty: named like the executable under the
    // user's data and cache folders.
    std::filesystem::path dataDirectory;
    std::filesystem::path cacheDirectory;
    // Developer tools, the context menu and browser shortcut keys: off in a release build.
    bool developerFeatures = false;
    Automation automation = Automation::Off;
    // The origin whose pages get the page runtime: the embedded pages (empty: the shell's own page
    // origin), or in development the front-end development server (which then serves the pages).
    std::string pageOrigin;
    // The services the pages may send requests to (URLs); nothing else is reachable from them.
    std::vector<std::string> services;
    // Loaded instead of the index page at start (tests).
    std::optional<std::string> startURL;
    // One running copy per user under this id: a second copy brings the first one's window to the
    // front and ends. Empty: no check (tests).
    std::string applicationId;
    // Icons for the window, largest first (embedded resource paths; Windows takes the executable's own).
    std::vector<std::string> iconResources;
};

}  // namespace shell
