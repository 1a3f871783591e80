/*
 * Carries JSON between the page and native code. The constructor prepares two scripts,
 * CreateContentManager installs them with a message handler, and each script message then arrives
 * in HandleMessage. A call runs on a task and comes back through PostToUi to Answer; the other
 * message kinds act at once and are answered with null. In the other direction, Emit sends an
 * event to the page through SendToPage and also runs the native listeners for that name.
 */
#include "shell/gtk/bridge_relay.hpp"

#include "shell/gtk/runtime_scripts.hpp"
#include "shell/gtk/ui_thread.hpp"

namespace shell::gtk {
namespace {

// The relay script, the message handler and the scripts evaluated by SendToPage must all name this
// same script world. The page's own scripts run in the default world, so the handler is not
// exposed to them.
constexpr const char* kBridgeWorld = "zovarez-bridge";

// Settles the page's promise for one message. GTK thread.
void Answer(JSCContext* context, WebKitScriptMessageReply* reply, const base::Result<nlohmann::json>& result) {
    if (result) {
        // The result travels as JSON text in a JavaScript string. With `replace`, invalid UTF-8
        // becomes U+FFFD; the default error handler would throw here, on the GTK thread, and leave
        // the promise unsettled.
        const std::string json = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const auto value = Ref<JSCValue>::Adopt(jsc_value_new_string(context, json.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    } else {
        webkit_script_message_reply_return_error_message(reply, result.error().message.c_str());
    }
}

}  // namespace

// The two scripts are built from bridge_ and pageOrigin_, so those members must stay declared
// before runtimeScript_ and relayScript_: members are initialized in declaration order, whatever
// this list says.
BridgeRelay::BridgeRelay(std::vector<Binding> bindings, std::string pageOrigin, Handlers handlers)
    : bridge_(std::move(bindings)),
      pageOrigin_(std::move(pageOrigin)),
      handlers_(std::move(handlers)),
      runtimeScript_(BuildRuntimeScript(kRuntimeScript)),
      relayScript_(BuildRuntimeScript(kRelayScript)) {}

// Replaces the placeholders in `source` with JSON, which is also a valid JavaScript expression: an
// array of method names and a quoted origin. Plain ASCII output keeps the script independent of
// its encoding.
std::string BridgeRelay::BuildRuntimeScript(const char* source) const {
    nlohmann::json names = nlohmann::json::array();
    for (const auto& name : bridge_.MethodNames()) names.push_back(name);
    std::string script(source);
    const auto fill = [&script](const std::string& placeholder, const std::string& value) {
        // The search goes on behind the inserted value, so a value that contains the placeholder
        // cannot loop forever. For the 19-character methods placeholder found at 10 and the value
        // ["a","b"] (9 characters), the next search starts at 19.
        for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + value.size())) {
            script.replace(at, placeholder.size(), value);
        }
    };
    fill("__ZOVAREZ_METHODS__", names.dump(-1, ' ', true));
    fill("__ZOVAREZ_ORIGIN__", nlohmann::json(pageOrigin_).dump(-1, ' ', true));
    return script;
}

Ref<WebKitUserContentManager> BridgeRelay::CreateContentManager() {
    auto content = Ref<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
    // "scheme://host/*": WebKit's patterns take no port, so the scripts check the exact origin.
    std::string allowed = pageOrigin_;
    if (const auto hostStart = allowed.find("://"); hostStart != std::string::npos) {
        if (const auto port = allowed.find(':', hostStart + 3); port != std::string::npos) allowed.resize(port);
    }
    allowed += "/*";
    const gchar* const allow[] = {allowed.c_str(), nullptr};
    // Injected at document start, so the runtime is in place before the page's own scripts run,
    // and into the top frame only, so embedded frames do not get it.
    const auto runtime = Ref<WebKitUserScript>::Adopt(
        webkit_user_script_new(runtimeScript_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    const auto relay = Ref<WebKitUserScript>::Adopt(webkit_user_script_new_for_world(
        relayScript_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kBridgeWorld, allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), runtime.get());
    webkit_user_content_manager_add_script(content.get(), relay.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "native", kBridgeWorld);
    // The signal's detail, "native", must equal the handler name registered above. The connection
    // holds a plain pointer to this relay, which therefore has to outlive the content manager.
    Connect<gboolean(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*)>(
        content.get(), "script-message-with-reply-received::native",
        [](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, BridgeRelay* self) -> gboolean {
            self->HandleMessage(value, reply);
            // TRUE tells WebKit that the message is taken care of, even when the reply comes later
            // from a task.
            return TRUE;
        },
        this);
    return content;
}

void BridgeRelay::Emit(std::string_view name, Values values) {
    // Both receivers expect an argument list, so a lone value is wrapped: 5 becomes [5]. An array
    // passes as it is, so a caller whose single value is the array [1,2] has to pass [[1,2]].
    if (!values.is_array()) values = Values::array({values});
    SendToPage({{"type", "event"}, {"name", name}, {"values", values}});
    RunNativeListeners(name, values);
}

void BridgeRelay::RunNativeListeners(std::string_view name, const Values& values) {
    for (auto& callback : listeners_.Of(name)) {
        // Each task owns a copy of the values, since the caller's reference may be gone before the
        // task runs.
        handlers_.tasks.Spawn([callback = std::move(callback), values](std::stop_token) { callback(values); });
    }
}

void BridgeRelay::SendToPage(const nlohmann::json& message) {
    // The check runs inside the document, so a foreign page never sees our messages even if it
    // replaced ours between this call and the script's run.
    std::string script = "if (location.href.startsWith(" + nlohmann::json(pageOrigin_ + "/").dump() +
                         ")) document.dispatchEvent(new CustomEvent('zovarez:from-native', {detail: " +
                         nlohmann::json(message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace))
                             .dump(-1, ' ', true) +
                         "}));";
    PostToUi([this, script = std::move(script)] {
        // Looked up when the posted work runs, not when it is queued: the window may have closed
        // in between, and the message is then dropped.
        WebKitWebView* view = handlers_.window.view();
        if (view == nullptr) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                            nullptr, nullptr, nullptr, nullptr);
    });
}

// Every path either answers the reply or hands it to a task that will, so that the page's promise
// does not stay pending. Undecodable messages are answered with an error and logged.
void BridgeRelay::HandleMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "message is not text");
        return;
    }
    const GCharPtr text(jsc_value_to_string(value));
    auto message = DecodePageMessage(text.get());
    if (!message) {
        handlers_.shell.Log(LogLevel::Warning, "bridge: " + message.error().message);
        webkit_script_message_reply_return_error_message(reply, message.error().message.c_str());
        return;
    }
    JSCContext* context = jsc_value_get_context(value);

    switch (message->kind) {
        case PageMessage::Kind::Call: {
            // Runs on a task of its own: a call may block (the folder dialog) without holding up
            // others. The reply and context are kept until the answer, which goes back, and lets
            // them go, on the GTK thread.
            handlers_.tasks.Spawn([this, name = std::move(message->name), values = std::move(message->values),
                           reply = Ref<WebKitScriptMessageReply>::Retain(reply),
                           context = Ref<JSCContext>::Retain(context)](std::stop_token) mutable {
                auto result = bridge_.Call(name, values);
                PostToUi([reply = std::move(reply), context = std::move(context), result = std::move(result)] {
                    Answer(context.get(), reply.get(), result);
                });
            });
            return;
        }
        case PageMessage::Kind::Emit:
            // An event emitted by the page reaches native listeners only; it is not sent back to
            // the page.
            RunNativeListeners(message->name, message->values);
            break;
        case PageMessage::Kind::OpenURL:
            handlers_.shell.OpenURL(message->url);
            break;
        case PageMessage::Kind::FileDrop:
            handlers_.fileDrop(message->enabled);
            break;
    }
    // Reached by the kinds that produce no result; a call has returned above and gets its own
    // answer.
    Answer(context, reply, nlohmann::json(nullptr));
}

}  // namespace shell::gtk
