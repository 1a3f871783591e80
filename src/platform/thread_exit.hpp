#pragma once

namespace platform {

// Calls `cleanup(value)` on the calling thread when it ends, after its own work is done. Unlike a
// thread_local object's destructor, `value` reaches the call directly: MinGW keeps thread_local
// variables in emulated storage that may be freed before other thread-exit destructors run.
void AtThreadExit(void (*cleanup)(void*), void* value);

}  // namespace platform
