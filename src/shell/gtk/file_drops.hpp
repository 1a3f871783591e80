#pragma once

#include <vector>

#include "base/locked.hpp"
#include "shell/gtk/bridge_relay.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/shell.hpp"
#include "shell/tasks.hpp"

namespace shell::gtk {

// Files dropped on the web view from outside the window go to the program, never to the view
// (which would open the file): to the page while it has a drop target, and then to every native
// callback, each on a task of its own. Drags inside the page keep working.
class FileDrops {
public:
    FileDrops(BridgeRelay& relay, TaskGroup& tasks) : relay_(relay), tasks_(tasks) {}
    FileDrops(const FileDrops&) = delete;
    FileDrops& operator=(const FileDrops&) = delete;

    // GTK thread, before the view is shown.
    void Attach(WebKitWebView* view);
    // GTK thread.
    void SetPageWantsDrops(bool wanted) { pageWantsDrops_ = wanted; }
    // Any thread.
    void Add(DropCallback callback);

private:
    void OnDropReceived(GdkDragContext* context, GtkSelectionData* data, guint time);

    BridgeRelay& relay_;
    TaskGroup& tasks_;
    // GTK thread only.
    bool pageWantsDrops_ = false;
    int dropX_ = 0;
    int dropY_ = 0;
    // Tasks add callbacks while the GTK thread copies them out for a drop.
    base::Locked<std::vector<DropCallback>> callbacks_;
};

}  // namespace shell::gtk
