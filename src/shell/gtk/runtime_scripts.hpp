#pragma once

namespace shell::gtk {

// The page runtime (pages' world) and the bridge relay (isolated world), from runtime.js and relay.js.
extern const char* const kRuntimeScript;
extern const char* const kRelayScript;

}  // namespace shell::gtk
