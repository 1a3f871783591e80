#pragma once

// The one place that includes GTK and WebKitGTK, and the one place for differences between their
// versions: the shell is written against GTK 3.24 and WebKitGTK 4.1 (2.40 or later, for script
// messages with replies and evaluate_javascript).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static_assert(WEBKIT_CHECK_VERSION(2, 40, 0), "the bridge needs WebKitGTK 2.40 or later");

namespace shell::gtk {

// "context-menu" hands GTK 3 builds the triggering event too.
using ContextMenuSignal = gboolean(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*);

}  // namespace shell::gtk
