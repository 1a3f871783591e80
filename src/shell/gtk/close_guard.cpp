/*
 * Holds one replaceable callback and turns its answer into the result of the window's
 * delete-event.
 */
#include "shell/gtk/close_guard.hpp"

#include "shell/gtk/gobject.hpp"

namespace shell::gtk {

void CloseGuard::Set(CloseCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

bool CloseGuard::KeepOpen() {
    // Called on a copy, outside the lock: a callback that calls Set would otherwise deadlock.
    CloseCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
    }
    return callback && callback();
}

void CloseGuard::Attach(GtkWidget* window) {
    // TRUE stops GTK from destroying the window. Without a callback the window closes.
    Connect<gboolean(GtkWidget*, GdkEvent*)>(
        window, "delete-event",
        [](GtkWidget*, GdkEvent*, CloseGuard* self) -> gboolean { return self->KeepOpen() ? TRUE : FALSE; }, this);
}

}  // namespace shell::gtk
