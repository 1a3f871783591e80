#pragma once

#include <functional>
#include <string>

#include "shell/gtk/compat.hpp"
#include "shell/gtk/gobject.hpp"

namespace shell::gtk {

// One running copy per user and desktop session, through the desktop's usual mechanism: the
// GApplication name on the session bus. GTK thread only; needs the main loop to answer a later copy.
class SingleInstance {
public:
    enum class Role {
        First,    // this copy runs the window; a later copy calls the handler given to Claim
        Handed,   // another copy runs: it was asked to show its window, this copy ends
        Alone,    // no session bus (or no id): this copy runs without the check
    };

    SingleInstance() = default;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Registers `applicationId`. As the first copy, `present` runs on the GTK thread whenever a later
    // copy starts. `error` tells why the check could not be made (Alone).
    [[nodiscard]] Role Claim(const std::string& applicationId, std::function<void()> present, std::string& error);

private:
    Ref<GApplication> application_;
    std::function<void()> present_;
};

}  // namespace shell::gtk
