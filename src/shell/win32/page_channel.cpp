/*
 * Routes JSON between the web page and native code. Receive decodes a posted message, then answers
 * it on the UI thread or hands a bound call to a task; replies, events and drops all leave through
 * SendToPage, which hops to the UI thread. The view pointer and the drop flag are touched only
 * there and so carry no lock, while listeners and drop callbacks run on tasks. Those tasks and the
 * posted functions hold a plain `this`, so the channel must outlive them.
 */
#include "shell/win32/page_channel.hpp"

#include "shell/page_assets.hpp"

namespace shell::win32 {
namespace {

// Invalid UTF-8 is replaced instead of making dump throw, so a badly encoded value still reaches
// the page.
std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

base::Result<RelayMessage> DecodeRelayMessage(std::string_view source, std::string_view text,
                                              std::string_view pageOrigin) {
    // Any top-level page can post: only the pages' own origin is heard.
    if (!IsUnderOrigin(source, pageOrigin)) {
        return base::Fail("message from a foreign page");
    }
    if (text.size() > kMaxMessageBytes) return base::Fail("message too large");
    const nlohmann::json envelope = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (envelope.is_discarded() || !envelope.is_object()) return base::Fail("message is not a JSON object");

    RelayMessage decoded;
    // A "drop" key decides the kind by itself; any "id" beside it is ignored and no reply is sent.
    if (const auto drop = envelope.find("drop"); drop != envelope.end()) {
        const auto coordinate = [&](const char* key) -> std::optional<int> {
            if (!drop->is_object()) return std::nullopt;
            const auto it = drop->find(key);
            if (it == drop->end() || !it->is_number()) return std::nullopt;
            const double value = it->get<double>();
            // Written as a negated range so that NaN fails too; the bounds also keep the cast to
            // int defined. 12.7 becomes 12.
            if (!(value > -1e6 && value < 1e6)) return std::nullopt;
            return static_cast<int>(value);
        };
        const auto x = coordinate("x");
        const auto y = coordinate("y");
        if (!x || !y) return base::Fail("drop has no coordinates");
        decoded.kind = RelayMessage::Kind::Drop;
        decoded.x = *x;
        decoded.y = *y;
        return decoded;
    }
    const auto id = envelope.find("id");
    const auto message = envelope.find("message");
    if (id == envelope.end() || !id->is_number_integer() || message == envelope.end()) {
        return base::Fail("message has no id");
    }
    // DecodePageMessage takes text, so the inner message is serialized again.
    auto inner = DecodePageMessage(Dump(*message));
    if (!inner) return base::Fail(inner.error().message);
    decoded.id = *id;
    decoded.message = std::move(*inner);
    return decoded;
}

nlohmann::json ReplyMessage(const nlohmann::json& id, const base::Result<nlohmann::json>& result) {
    if (result) return {{"type", "reply"}, {"id", id}, {"ok", true}, {"result", *result}};
    return {{"type", "reply"}, {"id", id}, {"ok", false}, {"error", result.error().message}};
}

std::string FillScript(std::string_view source, const std::vector<std::string>& methods, std::string_view pageOrigin) {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& name : methods) names.push_back(name);
    std::string script(source);
    const auto fill = [&script](const std::string& placeholder, const std::string& value) {
        // The search resumes after the inserted value, so a value containing the placeholder is
        // not expanded again and the loop ends.
        for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + value.size())) {
            script.replace(at, placeholder.size(), value);
        }
    };
    fill("__ZOVAREZ_METHODS__", names.dump(-1, ' ', true));
    fill("__ZOVAREZ_ORIGIN__", nlohmann::json(std::string(pageOrigin)).dump(-1, ' ', true));
    return script;
}

PageChannel::PageChannel(std::vector<Binding> bindings, std::string pageOrigin, Handlers handlers)
    : bridge_(std::move(bindings)), pageOrigin_(std::move(pageOrigin)), handlers_(std::move(handlers)) {}

void PageChannel::Receive(std::string_view source, std::string_view text, const std::vector<std::string>& paths) {
    auto decoded = DecodeRelayMessage(source, text, pageOrigin_);
    if (!decoded) {
        handlers_.shell.Log(LogLevel::Warning, "bridge: " + decoded.error().message);
        return;
    }
    if (decoded->kind == RelayMessage::Kind::Drop) {
        Drop(decoded->x, decoded->y, paths);
        return;
    }
    PageMessage& message = decoded->message;
    const nlohmann::json id = decoded->id;
    switch (message.kind) {
        case PageMessage::Kind::Call:
            // A call may block (the folder dialog): each runs on a task of its own, and its reply goes
            // back through the UI thread.
            handlers_.tasks.Spawn([this, id, name = std::move(message.name),
                                   values = std::move(message.values)](std::stop_token) {
                SendToPage(ReplyMessage(id, bridge_.Call(name, values)));
            });
            return;
        case PageMessage::Kind::Emit:
            // An event from the page goes to native listeners only; it is not sent back as an
            // event.
            RunNativeListeners(message.name, message.values);
            break;
        case PageMessage::Kind::OpenURL:
            handlers_.shell.OpenURL(message.url);
            break;
        case PageMessage::Kind::FileDrop:
            pageWantsDrops_ = message.enabled;
            break;
    }
    // Everything but a call is settled with null right away, without waiting for the listeners
    // just started.
    SendToPage(ReplyMessage(id, nlohmann::json(nullptr)));
}

void PageChannel::Emit(std::string_view name, Values values) {
    // Listeners expect an array, so a lone value is wrapped: 5 becomes [5].
    if (!values.is_array()) values = Values::array({values});
    SendToPage({{"type", "event"}, {"name", name}, {"values", values}});
    RunNativeListeners(name, values);
}

void PageChannel::RunNativeListeners(std::string_view name, const Values& values) {
    for (auto& callback : listeners_.Of(name)) {
        // Each task owns a copy of the values, since the caller's may be gone before it runs.
        handlers_.tasks.Spawn([callback = std::move(callback), values](std::stop_token) { callback(values); });
    }
}

void PageChannel::AddDropCallback(DropCallback callback) {
    dropCallbacks_.WithLocked([&](auto& callbacks) { callbacks.push_back(std::move(callback)); });
}

void PageChannel::Drop(int x, int y, const std::vector<std::string>& paths) {
    // Like on Linux: only once the page registered, and only drops that carry files.
    if (paths.empty() || !pageWantsDrops_) return;
    SendToPage({{"type", "drop"}, {"x", x}, {"y", y}, {"paths", paths}});
    // Copied out so that the lock is not held while tasks are started.
    const auto callbacks = dropCallbacks_.WithLocked([](const auto& all) { return all; });
    for (const auto& callback : callbacks) {
        handlers_.tasks.Spawn([callback, x, y, paths](std::stop_token) { callback(x, y, paths); });
    }
}

void PageChannel::SendToPage(const nlohmann::json& message) {
    // Serialized on the calling thread, so the posted function owns its text. The view and its
    // address are checked only on delivery, because the window may close or the page navigate in
    // between.
    handlers_.postToUi([this, text = Dump(message)] {
        if (view_ == nullptr) return;
        // A foreign page in the view never gets our messages.
        if (!IsUnderOrigin(view_->Source(), pageOrigin_)) return;
        view_->PostText(text);
    });
}

}  // namespace shell::win32
