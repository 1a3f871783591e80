#pragma once

// The platform's window: GTK and WebKitGTK on Linux, Win32 and WebView2 on Windows (one file per
// platform, chosen in CMake).

#include <string_view>

#include "base/result.hpp"
#include "shell/window_options.hpp"

namespace shell {

// The origin at which the shell serves the embedded pages.
[[nodiscard]] std::string_view PageOrigin();
// "linux" or "windows", as the environment query reports it.
[[nodiscard]] std::string_view Platform();

// Opens the window and runs until it closes; returns at once when another copy of the program runs
// (after bringing its window to the front). Fails when the window cannot be shown.
[[nodiscard]] base::Result<void> RunWindow(WindowOptions options);

}  // namespace shell
