#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/stop_flag.h"
#include "net/http_session.h"

namespace morvane {

inline constexpr const char* kUserAgent = "MorvaneUpdater/2.1";

struct HttpRequest {
  std::string url;
  // Sent besides the User-Agent, which every request carries.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bounds each blocking operation (connecting, waiting for the head, each
  // read); set by whoever makes the request.
  std::chrono::milliseconds timeout{0};
  // When raised, connecting and reading stop promptly and throw Cancelled.
  const StopFlag* stop = nullptr;
  // The run's session; without one the request decides its proxy alone.
  HttpSession* session = nullptr;
};

// An open response with a status in 200-299; the body is read as a stream
// over the response's own connection, closed when this is destroyed.
class HttpResponse {
 public:
  virtual ~HttpResponse() = default;
  virtual int status() const = 0;
  // Up to `size` bytes of the body, 0 at its end. A failure while waiting or
  // reading (a timeout, a lost connection, a body shorter than its
  // Content-Length) throws Error in the platform's words.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// One GET through the system's proxy settings, redirects followed. A final
// status outside 200-299 throws HttpStatusError; a failure before the
// request is sent (and an address without a host) throws NetworkError; an
// address that cannot be put on the wire throws Error in the platform's
// words.
std::unique_ptr<HttpResponse> open_url(const HttpRequest& request);

}  // namespace morvane
