#pragma once

#include <cstdint>

namespace morvane {

// How much one direction of a simulated TCP connection may have sent and
// not yet had acknowledged: it starts at an initial window and grows by
// every byte acknowledged (slow start; nothing is ever lost on this link, so
// it never shrinks) up to a limit, the receiver's window.
class SendWindow {
 public:
  // An initial window of 0: no slow start, the limit from the first byte.
  SendWindow(std::uint64_t initial, std::uint64_t limit);

  // Bytes that may be sent now.
  std::uint64_t room() const { return in_flight_ >= window_ ? 0 : window_ - in_flight_; }
  std::uint64_t window() const { return window_; }

  void sent(std::uint64_t bytes) { in_flight_ += bytes; }
  void acknowledged(std::uint64_t bytes);

 private:
  std::uint64_t window_;
  std::uint64_t limit_;
  std::uint64_t in_flight_ = 0;
};

}  // namespace morvane
