#include "platform/socket_options.hpp"

#include <winsock2.h>

namespace platform {

// Windows has no limit on unsent bytes alone: the send buffer is capped instead, which also holds
// what was transmitted but not yet acknowledged, so the limit is a little tighter than on Linux.
void LimitUnsentBytes(std::uintptr_t socket, int bytes) {
    (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                       sizeof bytes);
}

}  // namespace platform

namespace platform {

void ListenAlone(std::uintptr_t socket) {
    BOOL yes = TRUE;
    (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                       sizeof yes);
}

bool LastBindFoundPortTaken() {
    // A port held exclusively by another process refuses with "access denied".
    const int error = ::WSAGetLastError();
    return error == WSAEADDRINUSE || error == WSAEACCES;
}

void ClearLastSocketError() { ::WSASetLastError(0); }

}  // namespace platform
