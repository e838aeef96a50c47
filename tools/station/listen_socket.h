#pragma once

#include <httplib.h>

namespace morvane {

// Options for the station's listening socket: a port another program is
// listening on stays theirs (a second station fails to start instead of
// sharing the port), while a port left in TIME_WAIT by a station that just
// stopped can be taken at once.
void set_listen_socket_options(socket_t sock);

}  // namespace morvane
