#pragma once

#include <cstdint>
#include <string_view>

namespace morvane {

// How a request's Range header is answered for a body of `total` bytes.
// Only a single range is honoured: static hosts and CDNs refuse several in
// one request, so no client of ours asks for more, and the whole body (200)
// is a valid answer to anything else.
struct RangeAnswer {
  enum class Kind {
    kWhole,          // no header, several ranges, or a header that does not parse: 200
    kPart,           // bytes `first` .. `last` (both within the body): 206
    kUnsatisfiable,  // a single range that starts past the end: 416
  };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// `header` is the field's value ("bytes=a-b", "bytes=a-" or "bytes=-n");
// empty when the request has none.
RangeAnswer answer_range(std::string_view header, std::uint64_t total);

}  // namespace morvane
