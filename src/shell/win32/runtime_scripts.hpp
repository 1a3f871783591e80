#pragma once

namespace shell::win32 {

// The page runtime (the same as on Linux) and the WebView2 relay, with their placeholders unfilled.
extern const char* const kRuntimeScript;
extern const char* const kRelayScript;

}  // namespace shell::win32
