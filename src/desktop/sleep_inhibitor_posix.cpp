/*
 * Asks logind over the system bus for an inhibitor lock and hands the caller the descriptor that
 * keeps it. Inhibit finds the bus address, opens a private connection, makes one call and takes
 * the descriptor from the reply; a step that fails ends in a logged nullptr. The connection closes
 * on return, while the lock lasts until SleepInhibition closes its descriptor.
 */
#include "desktop/sleep_inhibitor.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace desktop {
namespace {

// unique_ptr skips its deleter on null, so these deleters can call GLib functions that reject
// null.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A connection of our own rather than the process-wide singleton: it goes once the call is done
// (the lock lives in the descriptor), and a missing bus is asked again next time.
struct Connection {
    std::unique_ptr<GDBusConnection, GObjectUnref> connection;
    ~Connection() {
        if (connection) (void)g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
};

}  // namespace

SleepInhibition::~SleepInhibition() {
    if (handle_ >= 0) (void)::close(static_cast<int>(handle_));
}

std::unique_ptr<SleepInhibition> SleepInhibitor::Inhibit(const shell::Context& ctx, std::string_view listedReason) {
    const std::string reason = listedReason.empty() ? options_.why : std::string(listedReason);
    // The first exchange returns false and later ones true, so of two tasks failing together one
    // logs at Info and the other at Debug.
    const auto unavailable = [&](const std::string& why) -> std::unique_ptr<SleepInhibition> {
        const std::string text = "Cannot keep the machine awake during the upload: " + why;
        if (!toldUnavailable_.exchange(true)) ctx.Info(text);
        else ctx.Debug(text);
        return nullptr;
    };

    // GLib wants the error pointer null on entry. Each failure below returns at once, so raw is
    // still null when the next call gets it.
    GError* raw = nullptr;
    std::unique_ptr<gchar, GFree> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    ErrorPtr error(raw);
    if (!address) return unavailable(error ? error->message : "no system bus");
    Connection bus;
    // The message bus flag makes GLib send Hello first, which the bus demands before it routes
    // other calls.
    bus.connection.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    error.reset(raw);
    if (!bus.connection) return unavailable(error ? error->message : "no system bus");

    GUnixFDList* received = nullptr;
    std::unique_ptr<GVariant, GVariantUnref> reply(g_dbus_connection_call_with_unix_fd_list_sync(
        bus.connection.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit",
        g_variant_new("(ssss)", options_.what.c_str(), options_.who.c_str(), reason.c_str(), options_.mode.c_str()),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, options_.timeoutMs, nullptr, &received, nullptr, &raw));
    error.reset(raw);
    std::unique_ptr<GUnixFDList, GObjectUnref> fds(received);
    if (!reply) return unavailable(error ? error->message : "no reply from logind");
    if (!fds) return unavailable("logind sent no descriptor");

    // The "h" of the reply is an index into the descriptor list, not a descriptor itself.
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    // Stolen, not got: a copy left in the list would hold the lock past our close.
    gint count = 0;
    std::unique_ptr<gint, GFree> stolen(g_unix_fd_list_steal_fds(fds.get(), &count));
    int held = -1;
    // Stealing made the listed descriptors ours to close. With index 0 and {17, 18}, 17 is kept
    // and 18 closed; an index outside the list leaves held at -1.
    for (gint i = 0; i < count; ++i) {
        if (i == index) held = stolen.get()[i];
        else (void)::close(stolen.get()[i]);
    }
    if (held < 0) return unavailable("logind sent no descriptor");
    ctx.Debug("Keeping the machine awake during the upload");
    return std::make_unique<SleepInhibition>(held);
}

}  // namespace desktop
