#pragma once

// Between the pages and the native side on WebView2, without the web view itself: messages the
// page posts (bound calls, events, opened URLs, drop registration, drops) and what goes back to it.
// The web view sits behind PageView, so the routing is tested with a fake.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"
#include "shell/tasks.hpp"

namespace shell::win32 {

// What the channel needs of the web view. UI thread only.
class PageView {
public:
    virtual ~PageView() = default;
    // The URI of the top-level document.
    [[nodiscard]] virtual std::string Source() const = 0;
    // Posts text to the top-level document (its `chrome.webview` "message" listeners).
    virtual void PostText(const std::string& text) = 0;
};

// Runs a function on the UI thread, in posting order.
using PostToUi = std::function<void(std::function<void()>)>;

// A message from a page, as the relay posts it: `{"id": n, "message": {...}}` for the page
// runtime's messages, `{"drop": {"x": .., "y": ..}}` with the dropped files passed along.
struct RelayMessage {
    enum class Kind { Runtime, Drop };
    Kind kind = Kind::Runtime;
    nlohmann::json id;        // Runtime: echoed in the reply
    PageMessage message;      // Runtime
    int x = 0, y = 0;         // Drop: page coordinates
};

// Refuses text from any document not under `pageOrigin`, oversized or malformed text.
[[nodiscard]] base::Result<RelayMessage> DecodeRelayMessage(std::string_view source, std::string_view text,
                                                            std::string_view pageOrigin);

// The reply that settles the page's promise of message `id`.
[[nodiscard]] nlohmann::json ReplyMessage(const nlohmann::json& id, const base::Result<nlohmann::json>& result);

// The page runtime or relay script with the bound methods and the origin filled in.
[[nodiscard]] std::string FillScript(std::string_view source, const std::vector<std::string>& methods,
                                     std::string_view pageOrigin);

class PageChannel {
public:
    struct Handlers {
        Shell& shell;        // logs and opens URLs
        TaskGroup& tasks;    // runs calls, listeners and drop callbacks
        PostToUi postToUi;   // the one way onto the UI thread
    };

    PageChannel(std::vector<Binding> bindings, std::string pageOrigin, Handlers handlers);
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    // UI thread. Null once the window is gone: messages for the page are then dropped.
    void SetView(PageView* view) { view_ = view; }

    // UI thread: text a document at `source` posted, with the paths of the files it passed along.
    void Receive(std::string_view source, std::string_view text, const std::vector<std::string>& paths);

    // Any thread.
    void Emit(std::string_view name, Values values);
    void Listen(std::string name, EventCallback callback) { listeners_.Add(std::move(name), std::move(callback)); }
    void AddDropCallback(DropCallback callback);
    // Posted to the page only while the top-level document is on the pages' origin.
    void SendToPage(const nlohmann::json& message);

    [[nodiscard]] std::vector<std::string> MethodNames() const { return bridge_.MethodNames(); }

private:
    void RunNativeListeners(std::string_view name, const Values& values);
    void Drop(int x, int y, const std::vector<std::string>& paths);

    const Bridge bridge_;
    const std::string pageOrigin_;
    const Handlers handlers_;
    NativeListeners listeners_;
    // UI thread only.
    PageView* view_ = nullptr;
    bool pageWantsDrops_ = false;
    // Tasks add callbacks while the UI thread copies them out for a drop.
    base::Locked<std::vector<DropCallback>> dropCallbacks_;
};

}  // namespace shell::win32
