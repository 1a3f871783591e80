#pragma once

#include <future>
#include <list>
#include <memory>
#include <string>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "shell/gtk/web_window.hpp"

namespace shell::gtk {

// The modal folder dialog: a task asks and waits while the dialog runs on the GTK thread.
class FolderDialogs {
public:
    explicit FolderDialogs(const WebWindow& window) : window_(window) {}
    FolderDialogs(const FolderDialogs&) = delete;
    FolderDialogs& operator=(const FolderDialogs&) = delete;

    // GTK thread: dialogs may open from now on / no longer.
    void WindowOpened();
    void WindowClosed();
    // Any task but the GTK thread; blocks until the dialog closes: the chosen folder, "" when
    // cancelled or when the window closed meanwhile, an error when the window is already gone.
    [[nodiscard]] base::Result<std::string> Open(std::string title);
    // Once the main loop has ended: answers "" to every dialog still waited for.
    void SettleAll();

private:
    using Answer = std::shared_ptr<std::promise<base::Result<std::string>>>;
    struct State {
        bool windowOpen = false;
        std::list<Answer> waiting;
    };

    // Answers exactly once (a dialog's own answer or SettleAll): whichever comes first takes it out.
    void Settle(const Answer& answer, const std::string& path);

    const WebWindow& window_;
    // A task asks for a dialog while the GTK thread closes the window: it either sees the window
    // closed or is waiting before SettleAll runs, so no task waits forever.
    base::Locked<State> state_;
};

}  // namespace shell::gtk
