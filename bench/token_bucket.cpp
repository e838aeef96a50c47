/*
 * Paces sends against a token balance that may go negative; the debt divided by the rate gives the
 * delay.
 */
#include "bench/token_bucket.h"

#include <algorithm>

namespace morvane {

TokenBucket::TokenBucket(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}

double TokenBucket::tokens_at(double now) const {
  return std::min(burst_, tokens_ + (std::max(now, last_) - last_) * rate_);
}

double TokenBucket::send(double now, std::uint64_t bytes) {
  if (rate_ <= 0) return now;
  now = std::max(now, last_);
  tokens_ = tokens_at(now) - static_cast<double>(bytes);
  last_ = now;
  // At rate 100, a balance of -50 returns now + 0.5.
  return tokens_ >= 0 ? now : now - tokens_ / rate_;
}

double TokenBucket::backlog(double now) const {
  if (rate_ <= 0) return 0;
  return std::max(0.0, -tokens_at(now));
}

double TokenBucket::backlog_below(double now, double bytes) const {
  const double excess = backlog(now) - bytes;
  // A rate of 0 gives backlog 0, so nonnegative bytes never reach the division.
  return excess <= 0 ? now : std::max(now, last_) + excess / rate_;
}

}  // namespace morvane
