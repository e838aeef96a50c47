#include "net/range_get.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/text.h"
#include "net/open_url.h"

namespace morvane {
namespace {

std::string range_text(ByteRange range) {
  return std::to_string(range.first) + "-" + std::to_string(range.last);
}

std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return n;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// Whether a Content-Range value is "bytes first-last/complete" (complete a
// number beyond last, or "*") for exactly `range`.
bool is_exactly(std::string_view value, ByteRange range) {
  if (!starts_with_ci(value, "bytes ")) return false;
  value.remove_prefix(6);
  const auto first = take_number(value);
  if (!first || !take(value, '-')) return false;
  const auto last = take_number(value);
  if (!last || !take(value, '/')) return false;
  if (value != "*") {
    const auto complete = take_number(value);
    if (!complete || !value.empty() || *complete <= *last) return false;
  }
  return *first == range.first && *last == range.last;
}

[[noreturn]] void refuse(const HttpRequest& request, ByteRange range, const std::string& answer) {
  throw RangeRefused("服务器对区段请求 bytes=" + range_text(range) + " 的回答不符（" + answer +
                     "）: " + request.url);
}

void check_partial(const HttpExchange& exchange, const HttpRequest& request, ByteRange range) {
  const std::optional<std::string>& content_range = exchange.content_range();
  if (!content_range) refuse(request, range, "206 无 Content-Range，可能是多段回答");
  if (!is_exactly(*content_range, range)) refuse(request, range, "Content-Range: " + *content_range);
  const std::optional<std::uint64_t> length = exchange.content_length();
  if (length && *length != range.size()) {
    refuse(request, range, "Content-Length: " + std::to_string(*length));
  }
}

}  // namespace

RangeResponse::RangeResponse(std::unique_ptr<HttpExchange> exchange, bool whole_file,
                             std::uint64_t range_size)
    : exchange_(std::move(exchange)), whole_file_(whole_file), left_(range_size) {}

std::size_t RangeResponse::read(char* buffer, std::size_t size) {
  if (whole_file_) return exchange_->read(buffer, size);
  if (size == 0) return 0;
  if (left_ == 0) {
    // The end must come now; a byte more is a body longer than its range.
    char extra;
    if (exchange_->read(&extra, 1) != 0) throw Error("服务器回答的区段数据多于所请求的字节数");
    return 0;
  }
  const std::size_t n =
      exchange_->read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, left_)));
  if (n == 0) throw ConnectionError("服务器回答的区段数据不完整（还差 " + std::to_string(left_) + " 字节）");
  left_ -= n;
  return n;
}

RangeResponse get_range(HttpRequest request, ByteRange range) {
  if (range.first > range.last) throw Error("区段无效: bytes=" + range_text(range));
  request.headers.emplace_back("Range", "bytes=" + range_text(range));
  std::unique_ptr<HttpExchange> exchange = open_url(request);
  const int status = exchange->status();
  if (status == 200) return RangeResponse(std::move(exchange), true, 0);
  if (status != 206) refuse(request, range, "HTTP " + std::to_string(status) + " " + exchange->reason());
  check_partial(*exchange, request, range);
  return RangeResponse(std::move(exchange), false, range.size());
}

}  // namespace morvane
