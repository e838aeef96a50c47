#pragma once

#include <exception>
#include <string>

namespace morvane {

// The one error type of the program. Its message is complete, user-facing
// UTF-8 text (Chinese where the program writes it, the platform's own words
// where the platform failed). Lower layers throw it; only the top of a run
// reports it.
class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// The final answer of a request had a status outside 200-299.
class HttpStatusError : public Error {
 public:
  HttpStatusError(int code, std::string reason, std::string body)
      : Error("HTTP Error " + std::to_string(code) + ": " + reason),
        code_(code),
        reason_(std::move(reason)),
        body_(std::move(body)) {}
  int code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  // Raw bytes of the error body, possibly only a bounded prefix of it.
  const std::string& body() const noexcept { return body_; }

 private:
  int code_;
  std::string reason_;
  std::string body_;
};

// A request failed before it was sent: resolving, connecting, TLS, sending,
// or an address without a host. The message is the low-level reason.
class NetworkError : public Error {
 public:
  using Error::Error;
};

// A request went out but its answer did not come whole: no answer within the
// timeout, the connection reset or closed before the head or in the middle of
// the body, an empty reply. The message is the platform's. The server may well
// have the bytes; the link failed.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

}  // namespace morvane
