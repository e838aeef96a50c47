#pragma once

#include <cstdint>

namespace morvane {

// One direction of a simulated link's bottleneck: a token bucket that fills
// at `rate` bytes per second up to `burst` bytes, shared by every connection.
// Bytes leave in the order they are handed over. A sender that finds too few
// tokens goes into debt and leaves when the debt is paid, so whoever comes
// next waits behind it, as packets wait in a router's queue. Times are
// seconds on one clock.
class TokenBucket {
 public:
  // A rate of 0 or less: no limit, everything leaves at once.
  TokenBucket(double rate, double burst);

  // When `bytes` handed over at `now` have left. A `now` earlier than the
  // previous call's counts as that call's time: the queue has no way back.
  double send(double now, std::uint64_t bytes);

  // Bytes still waiting to leave at `now` (the debt); 0 when tokens are left.
  double backlog(double now) const;

  // When the backlog will have fallen to `bytes`; `now` if it already has.
  double backlog_below(double now, double bytes) const;

 private:
  double tokens_at(double now) const;

  double rate_;
  double burst_;
  double tokens_;  // negative while bytes are queued
  double last_ = 0;
};

}  // namespace morvane
