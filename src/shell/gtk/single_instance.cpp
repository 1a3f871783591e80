/*
 * Claims an application id on the session bus, so that a later start hands over to the first copy
 * and ends. An invalid id or a failed registration gives Alone with a reason in the error text.
 */
#include "shell/gtk/single_instance.hpp"

namespace shell::gtk {

SingleInstance::Role SingleInstance::Claim(const std::string& applicationId, std::function<void()> present,
                                           std::string& error) {
    if (applicationId.empty() || !g_application_id_is_valid(applicationId.c_str())) {
        error = "no valid application id";
        return Role::Alone;
    }
    application_ = Ref<GApplication>::Adopt(g_application_new(applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    GErrorOut failure;
    if (!g_application_register(application_.get(), nullptr, failure.ptr())) {
        error = failure.message();
        // Lets go of the application that could not register, so a failed claim holds nothing.
        application_ = {};
        return Role::Alone;
    }
    if (g_application_get_is_remote(application_.get())) {
        // The first copy receives "activate"; the call must leave before this process ends.
        g_application_activate(application_.get());
        if (GDBusConnection* bus = g_application_get_dbus_connection(application_.get())) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        return Role::Handed;
    }
    present_ = std::move(present);
    // The handler gets a bare pointer to this object, which must stay alive while activations can
    // arrive.
    Connect<void(GApplication*)>(
        application_.get(), "activate", [](GApplication*, SingleInstance* self) { self->present_(); }, this);
    return Role::First;
}

}  // namespace shell::gtk
