#pragma once

#include <functional>
#include <string>

#include "shell/gtk/compat.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/window_options.hpp"

namespace shell::gtk {

// The executable's file name ("zovarez" when unknown): names the program and its data folders.
[[nodiscard]] std::string ExecutableName();

// The top-level window and its web view: their look, keys, the app:// scheme, website data,
// navigation policy, load tracking and automation. GTK thread only.
class WebWindow {
public:
    struct Events {
        std::function<void()> domReady;  // a load finished without failing
        std::function<void()> closed;    // the window is gone; the main loop quits right after
    };

    WebWindow(const WindowOptions& options, Events events) : options_(options), events_(std::move(events)) {}
    WebWindow(const WebWindow&) = delete;
    WebWindow& operator=(const WebWindow&) = delete;

    // Builds the window and a view on `content` (the bridge's scripts and message handler).
    void Create(WebKitUserContentManager* content);
    // Loads `uri` and shows the window.
    void Open(const std::string& uri);

    // Both null once the window is closed.
    [[nodiscard]] GtkWidget* window() const { return window_; }
    [[nodiscard]] WebKitWebView* view() const { return view_; }

private:
    void CreateWindow();
    void CreateWebView(WebKitUserContentManager* content);
    void OnLoadChanged(WebKitLoadEvent event);
    gboolean OnDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

    const WindowOptions& options_;
    const Events events_;
    GtkWidget* window_ = nullptr;  // owned by GTK while open
    WebKitWebView* view_ = nullptr;  // owned by the window
    Ref<WebKitWebContext> context_;
    bool loadFailed_ = false;  // since the last load started
    std::string securityPolicy_;  // sent with every page of the app origin
};

}  // namespace shell::gtk
