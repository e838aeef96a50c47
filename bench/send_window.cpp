/*
 * Tracks unacknowledged bytes against a window that acknowledgements widen up to a limit.
 */
#include "bench/send_window.h"

#include <algorithm>

namespace morvane {

SendWindow::SendWindow(std::uint64_t initial, std::uint64_t limit)
    : window_(initial == 0 ? limit : std::min(initial, limit)), limit_(limit) {}

void SendWindow::acknowledged(std::uint64_t bytes) {
  // Capped so that in_flight_ cannot wrap below zero.
  bytes = std::min(bytes, in_flight_);
  in_flight_ -= bytes;
  window_ = std::min(limit_, window_ + bytes);
}

}  // namespace morvane
