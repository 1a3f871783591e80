#pragma once

#include <mutex>

#include "shell/gtk/compat.hpp"
#include "shell/shell.hpp"

namespace shell::gtk {

// Asks before the window closes: the window's delete-event consults the registered callback, which
// may keep the window open (an upload under way: the pages ask the user). Closing through Close
// does not ask.
class CloseGuard {
public:
    // Any thread.
    void Set(CloseCallback callback);
    // GTK thread; the guard must outlive the window.
    void Attach(GtkWidget* window);

private:
    [[nodiscard]] bool KeepOpen();

    // Set from a task while the GTK thread may be asking.
    std::mutex mutex_;
    CloseCallback callback_;
};

}  // namespace shell::gtk
