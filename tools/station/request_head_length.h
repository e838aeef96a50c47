#pragma once

#include <cstddef>
#include <string_view>

namespace morvane {

// Where the search for the end of a request head stands in a growing
// buffer, so that each byte is looked at once.
struct HeadScan {
  std::size_t line_start = 0;  // lines before it are complete and not empty
  std::size_t searched = 0;    // no line ends between line_start and here
};

// The length of the request head at the start of `bytes` (request line,
// header lines, the empty line), as the HTTP library reads it; 0 while it is
// not complete.
std::size_t request_head_length(std::string_view bytes, HeadScan& scan);

}  // namespace morvane
