#pragma once

// Owning wrappers for GLib, GObject and WebKit handles, and a typed signal connection: no
// reference is counted by hand and no handler is cast blindly to GCallback.

#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/gtk/compat.hpp"

namespace shell::gtk {

// How a handle type is counted: GObjects by g_object_ref/unref, boxed types by their own pair.
template <typename T>
struct RefCounting {
    static void Ref(T* object) { g_object_ref(object); }
    static void Unref(T* object) { g_object_unref(object); }
};
template <>
struct RefCounting<GBytes> {
    static void Ref(GBytes* bytes) { g_bytes_ref(bytes); }
    static void Unref(GBytes* bytes) { g_bytes_unref(bytes); }
};
template <>
struct RefCounting<WebKitScriptMessageReply> {
    static void Ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
    static void Unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};
template <>
struct RefCounting<WebKitUserScript> {
    static void Ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
    static void Unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};
template <>
struct RefCounting<WebKitApplicationInfo> {
    static void Ref(WebKitApplicationInfo* info) { webkit_application_info_ref(info); }
    static void Unref(WebKitApplicationInfo* info) { webkit_application_info_unref(info); }
};

// One counted reference to a GObject or boxed handle; copies take another reference, moves none.
// The last reference to a WebKit or GTK object must go on the GTK thread.
template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over the reference the caller owns: a "transfer full" result (not a floating one).
    [[nodiscard]] static Ref Adopt(T* object) { return Ref(object); }
    // Takes a reference of its own to a "transfer none" handle it keeps.
    [[nodiscard]] static Ref Retain(T* object) {
        if (object != nullptr) RefCounting<T>::Ref(object);
        return Ref(object);
    }

    Ref(const Ref& other) : object_(Retain(other.object_).release()) {}
    Ref(Ref&& other) noexcept : object_(other.release()) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() { reset(); }

    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (T* object = release()) RefCounting<T>::Unref(object);
    }
    // Hands the reference to the caller.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

private:
    explicit Ref(T* object) : object_(object) {}
    T* object_ = nullptr;
};

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GStrvDeleter {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const {
        if (error != nullptr) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The links of a list whose elements are owned elsewhere.
struct GListDeleter {
    void operator()(GList* list) const { g_list_free(list); }
};
using GListPtr = std::unique_ptr<GList, GListDeleter>;

// Takes ownership of a GError out-parameter: `GErrorOut out; call(..., out.ptr()); if (out) ...`.
class GErrorOut {
public:
    GErrorOut() = default;
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    ~GErrorOut() { GErrorDeleter{}(raw_); }

    GError** ptr() { return &raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    std::string message() const { return raw_ != nullptr ? raw_->message : ""; }

private:
    GError* raw_ = nullptr;
};

namespace detail {

template <typename Signature, typename Data>
struct Signal;

// A handler with typed user data: the relay has the signal's exact C signature and passes the
// data on as Data*.
template <typename R, typename Instance, typename... Args, typename Data>
struct Signal<R(Instance*, Args...), Data> {
    using InstanceType = Instance;
    using Handler = R (*)(Instance*, Args..., Data*);
    static constexpr guint kParams = sizeof...(Args);
    static constexpr bool kReturnsValue = !std::is_void_v<R>;
    template <typename Lambda>
    static R Relay(Instance* instance, Args... args, gpointer data) {
        return Lambda{}(instance, args..., static_cast<Data*>(data));
    }
};

// A handler without user data.
template <typename R, typename Instance, typename... Args>
struct Signal<R(Instance*, Args...), void> {
    using InstanceType = Instance;
    using Handler = R (*)(Instance*, Args...);
    static constexpr guint kParams = sizeof...(Args);
    static constexpr bool kReturnsValue = !std::is_void_v<R>;
    template <typename Lambda>
    static R Relay(Instance* instance, Args... args, gpointer) {
        return Lambda{}(instance, args...);
    }
};

// Debug builds check the declared signature against the signal: its parameter count and whether
// it returns a value.
inline void CheckSignal([[maybe_unused]] gpointer instance, [[maybe_unused]] const char* signal,
                        [[maybe_unused]] guint params, [[maybe_unused]] bool returnsValue) {
#ifndef NDEBUG
    guint id = 0;
    GQuark detail = 0;
    const gboolean known = g_signal_parse_name(signal, G_TYPE_FROM_INSTANCE(instance), &id, &detail, TRUE);
    assert(known && "no such signal");
    GSignalQuery query;
    g_signal_query(id, &query);
    assert(query.n_params == params && "declared signature has the wrong parameter count");
    assert(((query.return_type & ~G_SIGNAL_TYPE_STATIC_SCOPE) != G_TYPE_NONE) == returnsValue &&
           "declared signature has the wrong return type");
    static_cast<void>(known);
#endif
}

}  // namespace detail

// A captureless lambda whose type is exactly `Signature` (the signal's C signature without the
// user data) plus a trailing Data* (none when Data is void).
template <typename Lambda, typename Signature, typename Data = void>
concept SignalHandler = std::is_empty_v<Lambda> && std::is_default_constructible_v<Lambda> &&
                        std::is_convertible_v<Lambda, typename detail::Signal<Signature, Data>::Handler>;

template <typename Signature>
using SignalInstance = typename detail::Signal<Signature, void>::InstanceType;

// Connects the lambda to `signal` of `instance`, e.g.
//   Connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
//       view, "decide-policy", [](WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, WebWindow*)
//       -> gboolean { ... }, this);
// `data` must outlive the connection.
template <typename Signature, typename Data, SignalHandler<Signature, Data> Lambda>
gulong Connect(SignalInstance<Signature>* instance, const char* signal, Lambda, Data* data) {
    using S = detail::Signal<Signature, Data>;
    detail::CheckSignal(instance, signal, S::kParams, S::kReturnsValue);
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&S::template Relay<Lambda>), data,
                                 nullptr, GConnectFlags{});
}

template <typename Signature, SignalHandler<Signature> Lambda>
gulong Connect(SignalInstance<Signature>* instance, const char* signal, Lambda) {
    using S = detail::Signal<Signature, void>;
    detail::CheckSignal(instance, signal, S::kParams, S::kReturnsValue);
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&S::template Relay<Lambda>), nullptr,
                                 nullptr, GConnectFlags{});
}

// As Connect, with `data` owned by the connection: freed when it ends (the instance is finalized).
template <typename Signature, typename Data, SignalHandler<Signature, Data> Lambda>
gulong ConnectOwning(SignalInstance<Signature>* instance, const char* signal, Lambda, std::unique_ptr<Data> data) {
    using S = detail::Signal<Signature, Data>;
    detail::CheckSignal(instance, signal, S::kParams, S::kReturnsValue);
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&S::template Relay<Lambda>),
                                 data.release(), +[](gpointer owned, GClosure*) { delete static_cast<Data*>(owned); },
                                 GConnectFlags{});
}

}  // namespace shell::gtk
