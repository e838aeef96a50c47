#pragma once

#include <httplib.h>

namespace morvane {

// Options for the station's listening socket: a port another program is
// listening on stays theirs (a second station fails to start instead of
// sharing the port), while a port left in TIME_WAIT by a station that just
// stopped can be taken at once.
void set_listen_socket_options(socket_t sock);

// Lets the system queue as many connections as it allows, not the handful
// the HTTP library asks for: eight downloads start together, and a refused
// connection attempt is only retried a second later.
void widen_listen_backlog(socket_t sock);

}  // namespace morvane
