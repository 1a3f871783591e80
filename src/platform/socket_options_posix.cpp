/*
 * Sets TCP and listening options through setsockopt, ignoring failures, and reads bind errors from
 * errno.
 */
#include "platform/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

void LimitUnsentBytes(std::uintptr_t socket, int bytes) {
    (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes);
}

}  // namespace platform

namespace platform {

void ListenAlone(std::uintptr_t socket) {
    int yes = 1;
    (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// errno is per thread and later calls may overwrite it, so this must be asked right after the
// bind.
bool LastBindFoundPortTaken() { return errno == EADDRINUSE; }

void ClearLastSocketError() { errno = 0; }

}  // namespace platform
