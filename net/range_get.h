#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "net/http.h"

namespace morvane {

// The server answered a range request, but not with the range: another
// status than 206 or 200, or a 206 for other bytes or in several parts. It
// cannot serve that range; the file may still be fetched whole.
class RangeRefused : public Error {
 public:
  using Error::Error;
};

// Bytes `first` to `last` of a file, both included.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size() const { return last - first + 1; }
};

// The answer to a GET of one range: the range's bytes, or the whole file
// when the server does not do ranges.
class RangeResponse {
 public:
  RangeResponse(std::unique_ptr<HttpExchange> exchange, bool whole_file, std::uint64_t range_size);

  // The server ignored the range (200): the body is the whole file from its
  // first byte, to be read or dropped.
  bool whole_file() const { return whole_file_; }
  // Up to `size` bytes of the body, 0 at its end; throws like
  // HttpExchange::read. A range's body ends after exactly its bytes: one
  // that ends before throws ConnectionError, one that goes on after Error.
  std::size_t read(char* buffer, std::size_t size);

 private:
  std::unique_ptr<HttpExchange> exchange_;
  bool whole_file_;
  std::uint64_t left_;  // of a range's bytes
};

// GETs `range` of `request`'s address ("Range: bytes=first-last", one range
// only), redirects followed and statuses outside 200-299 thrown as by
// open_url. Accepts a 206 only when its Content-Range is exactly the range
// asked for (and its Content-Length, if any, the range's size); a 206 for
// other bytes, a multipart one or another 2xx status throws RangeRefused.
// Throws Error when first > last.
RangeResponse get_range(HttpRequest request, ByteRange range);

}  // namespace morvane
