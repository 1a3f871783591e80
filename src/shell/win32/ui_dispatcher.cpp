/*
 * Hands functions from other threads to the UI thread: Post queues them while a window is
 * attached, and RunPending takes the whole queue at once and runs it.
 */
#include "shell/win32/ui_dispatcher.hpp"

namespace shell::win32 {

void UiDispatcher::Attach(HWND window) {
    const std::lock_guard lock(mutex_);
    window_ = window;
    if (window_ == nullptr) pending_.clear();
}

void UiDispatcher::Post(std::function<void()> function) {
    const std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    const bool wake = pending_.empty();
    pending_.push_back(std::move(function));
    // One message wakes the UI thread for everything queued before it runs.
    if (wake) (void)PostMessageW(window_, kMessage, 0, 0);
}

void UiDispatcher::RunPending() {
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard lock(mutex_);
        // Emptying the queue here makes the next Post send a new message.
        batch.swap(pending_);
    }
    for (auto& function : batch) function();
}

}  // namespace shell::win32
