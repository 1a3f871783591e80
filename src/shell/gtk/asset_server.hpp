#pragma once

#include "shell/gtk/compat.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace shell::gtk {

// Answers one app:// request from the pages' tree (see shell/page_assets.hpp). GTK thread.
void ServeAsset(WebKitURISchemeRequest* request, const Assets& assets);

}  // namespace shell::gtk
