#include "app/drain_pacing.h"

#include <algorithm>

namespace morvane {

std::chrono::milliseconds next_drain_interval(bool backlog, std::chrono::steady_clock::duration drain,
                                              std::chrono::steady_clock::duration paint) {
  if (backlog) return kShortestDrainInterval;
  // The paint this drain leads to costs about what the last one did.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(drain + paint);
  return std::clamp(spent * kDrainIdleShare, kShortestDrainInterval, kLongestDrainInterval);
}

}  // namespace morvane
