#pragma once

#include <memory>

#include "net/http.h"

namespace morvane {

// One GET through the system's proxy settings, redirects followed; the
// exchange of the final answer, whose status is in 200-299. A final status
// outside 200-299 throws HttpStatusError; a failure before the request is
// sent (and an address without a host) throws NetworkError; an address that
// cannot be put on the wire throws Error in the platform's words.
std::unique_ptr<HttpExchange> open_url(const HttpRequest& request);

}  // namespace morvane
