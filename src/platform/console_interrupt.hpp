#pragma once

namespace platform {

// What an interrupt asks of a console program: to stop cleanly. It returns whether a stop had been
// asked already, and must be safe to call from a signal handler (an atomic exchange).
using StopRequest = bool (*)() noexcept;

// Calls `stop` on Ctrl+C and on a request to terminate (SIGTERM; on Windows Ctrl+Break and closing
// the console window, after which the system gives the process a few seconds). A second interrupt
// ends the process at once, with status 128 plus the signal's number (130 for Ctrl+C).
void OnConsoleInterrupt(StopRequest stop);

}  // namespace platform
