#include <netinet/in.h>
#include <sys/socket.h>

#include "tools/station/listen_socket.h"

namespace morvane {

void set_listen_socket_options(socket_t sock) {
  // SO_REUSEADDR alone: unlike SO_REUSEPORT it does not let two listeners share a port.
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void widen_listen_backlog(socket_t sock) { ::listen(sock, SOMAXCONN); }

}  // namespace morvane
