/*
 * Routes SIGINT and SIGTERM to the callback in `requested`, which is set before the handlers are
 * installed.
 */
#include "platform/console_interrupt.hpp"

#include <csignal>
#include <cstdlib>

namespace platform {
namespace {

StopRequest requested = nullptr;

extern "C" void onSignal(int signal) {
    // _Exit may be called from a signal handler; exit may not.
    if (requested != nullptr && requested()) std::_Exit(128 + signal);
}

}  // namespace

void OnConsoleInterrupt(StopRequest stop) {
    requested = stop;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

}  // namespace platform
