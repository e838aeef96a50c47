#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Who a connection counts against when the workers one client may hold are
// bounded: its IPv4 address, or the /64 network of its IPv6 address (one
// host is given a whole /64 and may pick any address in it). `address` is
// the raw address, 4 or 16 bytes in network order; an IPv4 address mapped
// into IPv6 counts as itself.
std::string client_group(std::string_view address);

}  // namespace morvane
