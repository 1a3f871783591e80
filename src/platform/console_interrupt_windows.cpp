#include "platform/console_interrupt.hpp"

#include <windows.h>

#include <csignal>

namespace platform {
namespace {

StopRequest requested = nullptr;

// Runs on a thread of its own that the system starts for each event.
BOOL WINAPI onControl(DWORD event) {
    if (requested == nullptr) return FALSE;
    const int code = 128 + (event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (requested()) ::ExitProcess(static_cast<UINT>(code));
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process once this returns: give the run the few seconds it allows
        // to stop cleanly. The process's own end stops this wait sooner.
        ::Sleep(4000);
    }
    return TRUE;
}

}  // namespace

void OnConsoleInterrupt(StopRequest stop) {
    requested = stop;
    (void)::SetConsoleCtrlHandler(onControl, TRUE);
}

}  // namespace platform
