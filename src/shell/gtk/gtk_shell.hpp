#pragma once

#include "base/result.hpp"
#include "shell/window_options.hpp"

namespace shell::gtk {

using shell::Assets;
using shell::Automation;
using shell::Rgba;
using shell::WindowOptions;

// The origin of the program's own embedded pages.
inline constexpr const char* kPageOrigin = "app://zovarez";

// Opens the window and runs until it closes; returns at once when another copy of the program runs
// (after bringing its window to the front). Fails when no display can be opened.
[[nodiscard]] base::Result<void> Run(WindowOptions options);

}  // namespace shell::gtk
