#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "shell/shell.hpp"

namespace shell {

// One bound method as the pages see it: "app.App.IsLoggedIn" taking `arity` JSON arguments.
struct Binding {
    std::string name;
    std::size_t arity = 0;
    std::function<base::Result<nlohmann::json>(const nlohmann::json& arguments)> invoke;
};

// The largest message the pages may send; anything bigger is refused unread.
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;

// Checks and runs calls of bound methods. Immutable after construction, so any task may call.
class Bridge {
public:
    explicit Bridge(std::vector<Binding> bindings);

    // Runs `method` with `arguments` (a JSON array) on the calling task. Errors are the texts the
    // page's promise is rejected with.
    [[nodiscard]] base::Result<nlohmann::json> Call(std::string_view method, const nlohmann::json& arguments) const;
    [[nodiscard]] std::vector<std::string> MethodNames() const;

private:
    std::map<std::string, Binding, std::less<>> bindings_;
};

// A message from the page runtime, decoded and checked.
struct PageMessage {
    enum class Kind { Call, Emit, OpenURL, FileDrop };
    Kind kind = Kind::Call;
    std::string name;             // method (Call) or event name (Emit)
    nlohmann::json values;        // arguments (Call) or event values (Emit), always an array
    std::string url;              // OpenURL
    bool enabled = false;         // FileDrop: the page registered (true) or unregistered
};

[[nodiscard]] base::Result<PageMessage> DecodePageMessage(std::string_view text);

// Native listeners of named events. Thread-safe; callbacks run outside the lock.
class NativeListeners {
public:
    void Add(std::string name, EventCallback callback);
    // Every listener of `name`, copied out so that a listener may register another.
    [[nodiscard]] std::vector<EventCallback> Of(std::string_view name) const;

private:
    // Tasks add listeners while emissions on other tasks (or the GTK thread) copy them out.
    base::Locked<std::multimap<std::string, EventCallback, std::less<>>> listeners_;
};

}  // namespace shell
