#pragma once

#include <chrono>

namespace morvane {

// While updates keep coming the window drains them on a timer, so that input
// and painting get their turn between batches. A backlog is drained at the
// shortest interval; updates that trickle in are looked at less often the
// more a drain and the paint it leads to cost, so that the window takes at
// most about a quarter of the GUI thread's time from the run's own threads.
inline constexpr std::chrono::milliseconds kShortestDrainInterval{15};
inline constexpr std::chrono::milliseconds kLongestDrainInterval{250};
inline constexpr int kDrainIdleShare = 3;

// The interval to the next drain after one that took `drain`, when the log's
// last paint took `paint` and `backlog` says whether updates were left over.
std::chrono::milliseconds next_drain_interval(bool backlog, std::chrono::steady_clock::duration drain,
                                              std::chrono::steady_clock::duration paint);

}  // namespace morvane
