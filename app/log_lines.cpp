#include "app/log_lines.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace morvane {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
// A dropped prefix smaller than this stays until there is more of it.
constexpr std::size_t kSmallestErase = 64 * 1024;

// The code point of the well-formed UTF-8 sequence at `s[i]`, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {(char32_t{lead} & 0x1F) << 6 | (b(1) & 0x3F), 2};
  if (lead < 0xF0) return {(char32_t{lead} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F), 3};
  return {(char32_t{lead} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 | (char32_t{b(2)} & 0x3F) << 6 |
              (b(3) & 0x3F),
          4};
}

void append_utf16(std::u16string& out, char32_t c) {
  if (c == 0) {
    out += kReplacement;
  } else if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

LogLines::LogLines(Limits limits) : limits_(limits) {}

void LogLines::append(std::string_view utf8) {
  std::string repaired;
  if (!is_valid_utf8(utf8)) {
    repaired = decode_utf8_lossy(utf8);
    utf8 = repaired;
  }
  std::uint64_t start = base_ + text_.size();
  for (std::size_t i = 0; i < utf8.size();) {
    const char c = utf8[i];
    if (c == '\n' || c == '\r') {
      end_line(start);
      i += (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? 2 : 1;
      start = base_ + text_.size();
      continue;
    }
    const auto [code_point, length] = decode_at(utf8, i);
    append_utf16(text_, code_point);
    i += length;
  }
  if (!utf8.empty() && utf8.back() != '\n' && utf8.back() != '\r') end_line(start);
  keep_within_limits();
}

void LogLines::end_line(std::uint64_t start) { starts_.push_back(start); }

void LogLines::keep_within_limits() {
  while (starts_.size() > 1 && (starts_.size() > limits_.lines || chars() > limits_.chars)) {
    starts_.pop_front();
    ++first_;
  }
  const auto dropped =
      static_cast<std::size_t>((starts_.empty() ? base_ + text_.size() : starts_.front()) - base_);
  if (dropped >= kSmallestErase && dropped > text_.size() / 4) {
    text_.erase(0, dropped);
    base_ += dropped;
  }
}

void LogLines::clear() {
  first_ = end();
  starts_.clear();
  base_ += text_.size();
  text_.clear();
}

std::uint64_t LogLines::start_of(std::uint64_t line) const {
  return line < end() ? starts_[static_cast<std::size_t>(line - first_)] : base_ + text_.size();
}

std::uint64_t LogLines::end_of(std::uint64_t line) const { return start_of(line + 1); }

std::u16string_view LogLines::line(std::uint64_t number) const {
  if (!holds(number)) return {};
  const std::u16string_view text = text_;
  return text.substr(static_cast<std::size_t>(start_of(number) - base_),
                     static_cast<std::size_t>(end_of(number) - start_of(number)));
}

void LogLines::copy_text(char16_t* out, std::size_t count) const {
  for (std::uint64_t n = first_; n < end() && count > 0; ++n) {
    std::u16string_view piece = line(n);
    for (int part = 0; part < 2 && count > 0; ++part) {
      const std::size_t take = std::min(count, piece.size());
      std::copy_n(piece.data(), take, out);
      out += take;
      count -= take;
      piece = u"\r\n";
    }
  }
}

LogPos LogLines::back() const {
  if (empty()) return front();
  return LogPos{end() - 1, line(end() - 1).size()};
}

LogPos LogLines::clamp(LogPos pos) const {
  if (empty() || pos.line < first_) return front();
  if (pos.line >= end()) return back();
  pos.offset = std::min(pos.offset, line(pos.line).size());
  return pos;
}

std::u16string LogLines::text_between(LogPos from, LogPos to) const {
  from = clamp(from);
  to = clamp(to);
  if (to < from) std::swap(from, to);
  std::u16string out;
  for (std::uint64_t n = from.line; n <= to.line && holds(n); ++n) {
    const std::u16string_view text = line(n);
    const std::size_t begin = n == from.line ? from.offset : 0;
    const std::size_t stop = n == to.line ? to.offset : text.size();
    if (n != from.line) out += u"\r\n";
    out.append(text.substr(begin, stop - begin));
  }
  return out;
}

}  // namespace morvane
