#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace morvane {

// A place in the log: a line, by its number since the log began (numbers
// stay with their lines when older ones are dropped), and a UTF-16 offset
// into it.
struct LogPos {
  std::uint64_t line = 0;
  std::size_t offset = 0;
  auto operator<=>(const LogPos&) const = default;
};

// The log's lines as UTF-16 text, the newest last, kept within a number of
// lines and of characters by dropping whole lines from the front. Appending
// costs the same whatever the log holds.
class LogLines {
 public:
  struct Limits {
    std::size_t lines = 1'000'000;
    std::size_t chars = std::size_t{32} << 20;  // UTF-16 units: 64 MiB
  };

  explicit LogLines(Limits limits);
  LogLines() : LogLines(Limits{}) {}

  // `utf8` is one or more lines: "\r\n", "\n" and a lone "\r" each end one,
  // and text after the last break is a line of its own. Bytes that are not
  // UTF-8 show as U+FFFD, and so does U+0000. The oldest lines go while the
  // log holds more than its limits, but never the newest line.
  void append(std::string_view utf8);
  void clear();

  // Numbers of the oldest line kept and one past the newest.
  std::uint64_t first() const { return first_; }
  std::uint64_t end() const { return first_ + starts_.size(); }
  std::size_t size() const { return starts_.size(); }
  bool empty() const { return starts_.empty(); }
  bool holds(std::uint64_t line) const { return line >= first_ && line < end(); }
  std::u16string_view line(std::uint64_t number) const;

  // UTF-16 units held, line breaks not counted.
  std::size_t chars() const { return static_cast<std::size_t>(base_ + text_.size() - start_of(first_)); }

  // The whole log as text, every line followed by CR LF (what an edit
  // control holding it would answer).
  std::size_t text_length() const { return chars() + 2 * size(); }
  // Copies the first `count` units of that text to `out`.
  void copy_text(char16_t* out, std::size_t count) const;
  // The text from `from` to `to`, lines joined by CR LF; places outside the
  // log are moved to its nearest end.
  std::u16string text_between(LogPos from, LogPos to) const;

  // The start of the first line and the end of the last.
  LogPos front() const { return LogPos{first_, 0}; }
  LogPos back() const;
  // `pos` moved into the log: to the nearest line kept, at most to its end.
  LogPos clamp(LogPos pos) const;

 private:
  std::uint64_t start_of(std::uint64_t line) const;
  std::uint64_t end_of(std::uint64_t line) const;
  void end_line(std::uint64_t start);
  void keep_within_limits();

  Limits limits_;
  // The lines back to back, without breaks; text_[0] is character number
  // base_ since the log began. A dropped prefix is erased once it is a
  // quarter of the string, so each character is moved a few times at most.
  std::u16string text_;
  std::uint64_t base_ = 0;
  std::deque<std::uint64_t> starts_;  // where each line kept starts
  std::uint64_t first_ = 0;
};

}  // namespace morvane
