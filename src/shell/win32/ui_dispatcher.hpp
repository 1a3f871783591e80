#pragma once

// The one way onto the UI thread on Windows: functions queue under a lock and one posted window
// message makes the UI thread run them, in order.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace shell::win32 {

class UiDispatcher {
public:
    // The window message the dispatcher's window handles by calling RunPending.
    static constexpr UINT kMessage = WM_APP + 1;

    // UI thread: functions posted from now on run when `window` handles kMessage. Null: dropped.
    void Attach(HWND window);
    // Any thread. Dropped (not run) once the window is gone.
    void Post(std::function<void()> function);
    // UI thread, on kMessage: runs what was posted so far.
    void RunPending();

private:
    // Tasks post while the UI thread takes the queue out; a function runs outside the lock, so it
    // may post again.
    std::mutex mutex_;
    HWND window_ = nullptr;
    std::deque<std::function<void()>> pending_;
};

}  // namespace shell::win32
