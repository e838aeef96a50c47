#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // The request may go on a connection an earlier request of the thread (of
  // the session, for WinHTTP) kept, and its connection is kept for a later
  // one once its answer was read to the end: for the many requests of a
  // build published with packs or block lists. Otherwise it says
  // "Connection: close" and has a connection of its own.
  bool keep_connection = false;
  // Not on a kept connection, even when it may keep its own (libcurl; WinHTTP
  // takes a kept one only once it has checked that it is still open).
  bool fresh_connection = false;
};

// One HTTP exchange on a connection of its own, redirects not followed: the
// answer's status line and headers are in once this exists, the body is
// read on demand over the exchange's connection, closed when this is
// destroyed.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual int status() const = 0;
  virtual const std::string& reason() const = 0;
  virtual const std::optional<std::string>& location() const = 0;
  // The Content-Range header as sent (white space trimmed); nothing when
  // the answer has none.
  virtual const std::optional<std::string>& content_range() const = 0;
  // The Content-Length header; nothing when the answer has none or one
  // that is not a plain decimal number.
  virtual std::optional<std::uint64_t> content_length() const = 0;
  // Up to `size` bytes of the body, 0 at its end: what has arrived, or
  // more when the buffer is large (WinHTTP under Wine waits to fill it).
  // Throws ConnectionError in the platform's words when waiting or reading
  // fails (a timeout, a lost connection, fewer bytes than the
  // Content-Length), Cancelled when the request's stop flag is raised.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
};

// Sends the GET of `request` (User-Agent, Connection: close unless the
// connection is kept, the request's headers; no compression asked for) through the system's proxy settings
// and waits for the answer's head. Failures before the request is sent
// throw NetworkError, as does an address without a host; an address that
// cannot be put on the wire throws Error; waiting for the head (no answer in
// time, a reset, an empty reply) throws ConnectionError like read().
std::unique_ptr<HttpExchange> http_exchange(const HttpRequest& request);

// A Content-Length value: decimal digits only, and no more than fit.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace morvane
