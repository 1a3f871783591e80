#pragma once

#include <cstdint>

namespace platform {

// Keeps a connection from queueing more than about `bytes` it has not transmitted yet, so that a
// body counts as sent once it left for the peer rather than once the system holds it. Best effort.
// `socket` is the system's socket (a descriptor, or a SOCKET on Windows).
void LimitUnsentBytes(std::uintptr_t socket, int bytes);

}  // namespace platform

namespace platform {

// Makes a listening socket the only one on its port: a restart may take the port again at once,
// and no other process may share it (SO_REUSEADDR without SO_REUSEPORT; SO_EXCLUSIVEADDRUSE on
// Windows, where SO_REUSEADDR would let another process take the port).
void ListenAlone(std::uintptr_t socket);

// Whether the last failed bind on this thread failed because the port was taken.
[[nodiscard]] bool LastBindFoundPortTaken();
// Clears what LastBindFoundPortTaken reads, before a bind.
void ClearLastSocketError();

}  // namespace platform
