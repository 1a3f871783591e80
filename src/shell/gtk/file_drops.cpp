/*
 * Takes over drags from outside in three steps: drag-motion accepts the drag, drag-drop notes the
 * position and requests the URI list, and drag-data-received passes the data to OnDropReceived.
 * That turns the URIs into paths and hands them to the page and the native callbacks.
 */
#include "shell/gtk/file_drops.hpp"

#include <string>

#include "shell/gtk/gobject.hpp"

namespace shell::gtk {

void FileDrops::Attach(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    Connect<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
        widget, "drag-motion", [](GtkWidget*, GdkDragContext* context, gint, gint, guint time) -> gboolean {
            // GTK knows a source widget only for drags begun in this program; FALSE leaves those
            // to the view.
            if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
            gdk_drag_status(context, GDK_ACTION_COPY, time);
            return TRUE;
        });
    Connect<gboolean(GtkWidget*, GdkDragContext*, gint, gint, guint)>(
        widget, "drag-drop",
        [](GtkWidget* target, GdkDragContext* context, gint x, gint y, guint time, FileDrops* self) -> gboolean {
            if (gtk_drag_get_source_widget(context) != nullptr) return FALSE;
            // Kept for OnDropReceived, since the data arrives later in a separate signal.
            self->dropX_ = x;
            self->dropY_ = y;
            gtk_drag_get_data(target, context, gdk_atom_intern_static_string("text/uri-list"), time);
            return TRUE;
        },
        this);
    Connect<void(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint)>(
        widget, "drag-data-received",
        [](GtkWidget* target, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
           FileDrops* self) {
            if (gtk_drag_get_source_widget(context) != nullptr) return;
            // This signal has no return value to claim it with, so the emission is stopped to keep
            // the view's own handler from acting on the files.
            g_signal_stop_emission_by_name(target, "drag-data-received");
            self->OnDropReceived(context, selection, time);
        },
        this);
}

void FileDrops::Add(DropCallback callback) {
    callbacks_.WithLocked([&](auto& callbacks) { callbacks.push_back(std::move(callback)); });
}

void FileDrops::OnDropReceived(GdkDragContext* context, GtkSelectionData* data, guint time) {
    std::vector<std::string> paths;
    if (const GStrvPtr uris(gtk_selection_data_get_uris(data)); uris) {
        for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
            const GCharPtr path(g_filename_from_uri(*uri, nullptr, nullptr));
            if (path) paths.emplace_back(path.get());
        }
    }
    // Finished before the early return, because the source waits for an outcome in either case.
    // FALSE: the source must not delete its files.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty() || !pageWantsDrops_) return;

    const int x = dropX_;
    const int y = dropY_;
    relay_.SendToPage({{"type", "drop"}, {"x", x}, {"y", y}, {"paths", paths}});
    // Copied so that the lock is not held while tasks are spawned.
    const auto callbacks = callbacks_.WithLocked([](const auto& all) { return all; });
    for (auto& callback : callbacks) {
        tasks_.Spawn([callback, x, y, paths](std::stop_token) { callback(x, y, paths); });
    }
}

}  // namespace shell::gtk
