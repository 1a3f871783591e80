/*
 * Turns messages from the pages into checked values and runs the native methods they name.
 * DecodePageMessage validates the JSON text; the name and values of a decoded call have the form
 * Bridge::Call takes, which then checks that the method exists and the argument count fits before
 * invoking it. Refused input is reported as an error result, not an exception. NativeListeners
 * separately keeps the callbacks for named events.
 */
#include "shell/bridge.hpp"

namespace shell {

Bridge::Bridge(std::vector<Binding> bindings) {
    for (auto& binding : bindings) {
        // The key is a copy because the binding keeps its own name, which Call puts in its error
        // texts.
        std::string name = binding.name;
        // emplace keeps the first of two bindings with the same name and drops the later one.
        bindings_.emplace(std::move(name), std::move(binding));
    }
}

base::Result<nlohmann::json> Bridge::Call(std::string_view method, const nlohmann::json& arguments) const {
    const auto found = bindings_.find(method);
    if (found == bindings_.end()) return base::Fail("unknown method: " + std::string(method));
    if (!arguments.is_array()) return base::Fail("arguments of " + std::string(method) + " are not a list");
    const Binding& binding = found->second;
    // With arity 2, a list of 3 is refused with "takes 2 argument(s), got 3" before invoke runs.
    if (arguments.size() != binding.arity) {
        return base::Fail(Format("%s takes %zu argument(s), got %zu", binding.name.c_str(), binding.arity,
                                 arguments.size()));
    }
    // An exception from the bound method, such as a JSON type mismatch, becomes an error text; one
    // not derived from std::exception passes through.
    try {
        return binding.invoke(arguments);
    } catch (const std::exception& error) {
        return base::Fail(binding.name + ": " + error.what());
    }
}

std::vector<std::string> Bridge::MethodNames() const {
    std::vector<std::string> names;
    names.reserve(bindings_.size());
    for (const auto& [name, binding] : bindings_) names.push_back(name);
    return names;
}

base::Result<PageMessage> DecodePageMessage(std::string_view text) {
    if (text.size() > kMaxMessageBytes) return base::Fail("message too large");
    // With exceptions off, malformed JSON gives a discarded value, tested on the next line.
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) return base::Fail("message is not a JSON object");

    // The result points into message and is valid only while message lives; nullptr means the
    // field is missing or not a string.
    const auto text_field = [&](const char* key) -> const std::string* {
        const auto it = message.find(key);
        return (it != message.end() && it->is_string()) ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* kind = text_field("kind");
    if (kind == nullptr) return base::Fail("message has no kind");

    // Fields the message's kind does not use keep their defaults.
    PageMessage decoded;
    if (*kind == "call" || *kind == "emit") {
        const std::string* name = text_field("name");
        if (name == nullptr || name->empty()) return base::Fail("message has no name");
        const auto values = message.find("values");
        if (values == message.end() || !values->is_array()) return base::Fail("message values are not a list");
        decoded.kind = *kind == "call" ? PageMessage::Kind::Call : PageMessage::Kind::Emit;
        decoded.name = *name;
        decoded.values = *values;
        return decoded;
    }
    if (*kind == "openURL") {
        const std::string* url = text_field("url");
        if (url == nullptr) return base::Fail("message has no url");
        decoded.kind = PageMessage::Kind::OpenURL;
        decoded.url = *url;
        return decoded;
    }
    if (*kind == "fileDrop") {
        const auto enabled = message.find("enabled");
        if (enabled == message.end() || !enabled->is_boolean()) return base::Fail("message has no enabled flag");
        decoded.kind = PageMessage::Kind::FileDrop;
        decoded.enabled = enabled->get<bool>();
        return decoded;
    }
    return base::Fail("unknown message kind: " + *kind);
}

void NativeListeners::Add(std::string name, EventCallback callback) {
    listeners_.WithLocked([&](auto& listeners) { listeners.emplace(std::move(name), std::move(callback)); });
}

std::vector<EventCallback> NativeListeners::Of(std::string_view name) const {
    return listeners_.WithLocked([&](const auto& listeners) {
        std::vector<EventCallback> callbacks;
        // Equal keys keep their insertion order, so listeners come back in the order they were
        // added; an unknown name gives an empty list.
        const auto [first, last] = listeners.equal_range(name);
        for (auto it = first; it != last; ++it) callbacks.push_back(it->second);
        return callbacks;
    });
}

}  // namespace shell
