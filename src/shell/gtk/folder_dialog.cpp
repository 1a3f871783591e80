/*
 * Lets a task block on a future while a folder chooser runs on the GTK thread. Open queues a
 * promise in the shared state, posts the dialog and waits; the dialog's response goes through
 * Settle, and SettleAll answers what is left. Membership in `waiting` decides who may answer,
 * since a promise accepts only one value.
 */
#include "shell/gtk/folder_dialog.hpp"

#include <algorithm>

#include "shell/gtk/gobject.hpp"
#include "shell/gtk/ui_thread.hpp"

namespace shell::gtk {

void FolderDialogs::WindowOpened() {
    state_.WithLocked([](State& state) { state.windowOpen = true; });
}

void FolderDialogs::WindowClosed() {
    state_.WithLocked([](State& state) { state.windowOpen = false; });
}

base::Result<std::string> FolderDialogs::Open(std::string title) {
    // Shared because the waiting list, the posted work and the dialog's handler all hold it, and a
    // promise cannot be copied.
    auto answer = std::make_shared<std::promise<base::Result<std::string>>>();
    auto result = answer->get_future();
    // Checking the flag and queueing under one lock leaves no gap for WindowClosed to slip between
    // them.
    const bool waiting = state_.WithLocked([&](State& state) {
        if (!state.windowOpen) return false;
        state.waiting.push_back(answer);
        return true;
    });
    if (!waiting) return base::Fail("no window");

    PostToUi([this, title = std::move(title), answer] {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window_.window()),
                                                        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_file_chooser_set_create_folders(chooser, FALSE);
        gtk_file_chooser_set_show_hidden(chooser, FALSE);
        // Start in a real folder: "Recent" would leave Select insensitive.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
        struct Pending {
            FolderDialogs* dialogs;
            Answer answer;
        };
        ConnectOwning<void(GtkDialog*, gint)>(
            GTK_DIALOG(dialog), "response",
            [](GtkDialog* self, gint response, Pending* pending) {
                // Stays empty for any response but Select, so cancelling is a success with "", not
                // an error.
                std::string path;
                if (response == GTK_RESPONSE_ACCEPT) {
                    const GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
                    if (chosen) path = chosen.get();
                }
                // `pending` belongs to the signal connection, which ends with the dialog, so it is
                // used before the destroy.
                pending->dialogs->Settle(pending->answer, path);
                gtk_widget_destroy(GTK_WIDGET(self));
            },
            std::make_unique<Pending>(Pending{this, answer}));
        gtk_widget_show(dialog);
    });
    return result.get();
}

void FolderDialogs::Settle(const Answer& answer, const std::string& path) {
    state_.WithLocked([&](State& state) {
        // Compares pointers, so it finds this very request; if it is gone, SettleAll has already
        // answered and a second set_value would throw.
        if (const auto it = std::find(state.waiting.begin(), state.waiting.end(), answer); it != state.waiting.end()) {
            state.waiting.erase(it);
            answer->set_value(path);
        }
    });
}

void FolderDialogs::SettleAll() {
    state_.WithLocked([](State& state) {
        for (auto& answer : state.waiting) answer->set_value(std::string());
        state.waiting.clear();
    });
}

}  // namespace shell::gtk
