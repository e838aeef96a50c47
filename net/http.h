#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "net/open_url.h"

namespace morvane {

// One HTTP exchange on a connection of its own, redirects not followed: the
// answer's status line and Location are in once this exists, the body is
// read on demand.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual int status() const = 0;
  virtual const std::string& reason() const = 0;
  virtual const std::optional<std::string>& location() const = 0;
  // Up to `size` bytes of the body, 0 at its end: what has arrived, or
  // more when the buffer is large (WinHTTP under Wine waits to fill it).
  // Throws Error in the platform's words when waiting or reading fails (a
  // timeout, a lost connection, fewer bytes than the Content-Length),
  // Cancelled when the request's stop flag is raised.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Sends the GET of `request` (User-Agent, Connection: close, the request's
// headers; no compression asked for) through the system's proxy settings
// and waits for the answer's head. Failures before the request is sent
// throw NetworkError, as does an address without a host; an address that
// cannot be put on the wire throws Error; waiting for the head throws like
// read().
std::unique_ptr<HttpExchange> http_exchange(const HttpRequest& request);

}  // namespace morvane
