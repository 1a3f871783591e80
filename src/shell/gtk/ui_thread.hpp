#pragma once

#include <functional>

namespace shell::gtk {

// Runs `fn` on the GTK thread at its next idle moment; the one way onto that thread. Any thread.
// `fn` and what it owns are destroyed on the GTK thread too.
void PostToUi(std::function<void()> fn);

}  // namespace shell::gtk
