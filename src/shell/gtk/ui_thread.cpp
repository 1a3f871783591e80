/*
 * Moves the callable to the heap so that it outlives the call, then lets GLib run it once and
 * delete it.
 */
#include "shell/gtk/ui_thread.hpp"

#include "shell/gtk/compat.hpp"

namespace shell::gtk {

void PostToUi(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace shell::gtk
