#include "platform/thread_exit.hpp"

#include <windows.h>

#include <utility>
#include <vector>

namespace platform {
namespace {

using Calls = std::vector<std::pair<void (*)(void*), void*>>;

// Fiber-local storage: the system hands each thread's value to the callback when the thread ends.
void WINAPI RunCalls(void* data) {
    auto* calls = static_cast<Calls*>(data);
    if (calls == nullptr) return;
    for (auto it = calls->rbegin(); it != calls->rend(); ++it) it->first(it->second);
    delete calls;
}

DWORD Slot() {
    static const DWORD slot = ::FlsAlloc(&RunCalls);
    return slot;
}

}  // namespace

void AtThreadExit(void (*cleanup)(void*), void* value) {
    const DWORD slot = Slot();
    if (slot == FLS_OUT_OF_INDEXES) return;  // left to the process's end
    auto* calls = static_cast<Calls*>(::FlsGetValue(slot));
    if (calls == nullptr) {
        calls = new Calls;
        (void)::FlsSetValue(slot, calls);
    }
    calls->emplace_back(cleanup, value);
}

}  // namespace platform
