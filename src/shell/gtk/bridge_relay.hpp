#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"
#include "shell/gtk/compat.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/shell.hpp"
#include "shell/tasks.hpp"

namespace shell::gtk {

// Between the pages and the native side. Script messages from the page runtime become bound calls
// (one task each, the reply going back on the GTK thread), native listeners, opened URLs and drop
// registrations; events and drops go to the page.
class BridgeRelay {
public:
    struct Handlers {
        Shell& shell;                        // logs and opens URLs
        TaskGroup& tasks;                    // runs calls and listeners
        const WebWindow& window;             // the view messages go to
        std::function<void(bool)> fileDrop;  // the page registered (true) or dropped its drop target
    };

    BridgeRelay(std::vector<Binding> bindings, std::string pageOrigin, Handlers handlers);
    BridgeRelay(const BridgeRelay&) = delete;
    BridgeRelay& operator=(const BridgeRelay&) = delete;

    // GTK thread: a content manager carrying the page runtime, the relay and the message handler.
    [[nodiscard]] Ref<WebKitUserContentManager> CreateContentManager();

    // Any thread.
    void Emit(std::string_view name, Values values);
    void Listen(std::string name, EventCallback callback) { listeners_.Add(std::move(name), std::move(callback)); }
    // Dispatched inside the document only while it is on the pages' origin.
    void SendToPage(const nlohmann::json& message);

private:
    [[nodiscard]] std::string BuildRuntimeScript(const char* source) const;
    void HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    void RunNativeListeners(std::string_view name, const Values& values);

    const Bridge bridge_;
    const std::string pageOrigin_;
    const Handlers handlers_;
    NativeListeners listeners_;
    const std::string runtimeScript_;
    const std::string relayScript_;
};

}  // namespace shell::gtk
