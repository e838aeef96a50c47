#include <winsock2.h>
#include <ws2tcpip.h>

#include "tools/station/listen_socket.h"

namespace morvane {

void set_listen_socket_options(socket_t sock) {
  // Windows lets SO_REUSEADDR take a port someone else listens on; this forbids it.
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

void widen_listen_backlog(socket_t sock) { ::listen(sock, SOMAXCONN); }

}  // namespace morvane
