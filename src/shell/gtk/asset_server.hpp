#pragma once

#include <string>

#include "shell/gtk/compat.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace shell::gtk {

// Answers one app:// request from the pages' tree (see shell/page_assets.hpp), with `securityPolicy`
// as its Content-Security-Policy. GTK thread.
void ServeAsset(WebKitURISchemeRequest* request, const Assets& assets, const std::string& securityPolicy);

}  // namespace shell::gtk
