#include "tools/station/request_head_length.h"

namespace morvane {

// The library reads a line up to "\n" and ends the head at the first line
// after the request line that is exactly "\r\n" (other lines without "\r"
// it skips).
std::size_t request_head_length(std::string_view bytes, HeadScan& scan) {
  while (true) {
    const std::size_t end = bytes.find('\n', scan.searched);
    if (end == std::string_view::npos) {
      scan.searched = bytes.size();
      return 0;
    }
    if (scan.line_start > 0 && end == scan.line_start + 1 && bytes[scan.line_start] == '\r') return end + 1;
    scan.line_start = scan.searched = end + 1;
  }
}

}  // namespace morvane
