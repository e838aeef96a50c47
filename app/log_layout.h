#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "app/log_lines.h"
#include "app/log_wrap.h"

namespace morvane {

// A row of the log as shown: a line and which of its wrapped rows.
struct LogRow {
  std::uint64_t line = 0;
  std::size_t row = 0;
  auto operator<=>(const LogRow&) const = default;
};

// The log's lines wrapped at the view's width: how many rows they take and
// which line a row shows. Each line is measured once, when it arrives; only
// lines wider than the view are wrapped, so appending costs the same at any
// length, and a new width costs a look at each line's width.
// Rows are numbered from the first row of the oldest line kept.
class LogLayout {
 public:
  // Catches up with `lines`: forgets lines dropped from its front and
  // measures lines appended since the last call.
  void sync(const LogLines& lines, const CharWidths& widths);
  // Wraps at a new width (pixels). `remeasure` when the font changed.
  void set_width(int width, const LogLines& lines, const CharWidths& widths, bool remeasure = false);
  int width() const { return width_; }

  std::uint64_t rows() const;
  std::size_t rows_of(std::uint64_t line) const;
  std::uint64_t row_of(std::uint64_t line) const;  // its first row
  std::uint64_t row_of(LogRow row) const { return row_of(row.line) + row.row; }
  // The row with this number, or the last one beyond the end.
  LogRow at(std::uint64_t row) const;
  // `row` moved into the log: to the nearest line kept, at most to its last row.
  LogRow clamp(LogRow row) const;

 private:
  struct Wrapped {
    std::uint64_t line;
    std::uint64_t extra;          // its rows beyond the first
    std::uint64_t extra_through;  // extra rows of wrapped lines up to it, since the list began
  };
  void add(std::uint64_t line, std::u16string_view text, int line_width, const CharWidths& widths);
  void drop_front(std::uint64_t first);
  // The last wrapped line before `line`, or null.
  const Wrapped* wrapped_before(std::uint64_t line) const;
  std::uint64_t extra_before(std::uint64_t line) const;

  int width_ = 1;
  std::uint64_t first_ = 0;
  std::deque<int> widths_;  // of each line kept, unwrapped
  std::deque<Wrapped> wrapped_;
  std::uint64_t extra_dropped_ = 0;  // extra rows of wrapped lines no longer kept
};

}  // namespace morvane
