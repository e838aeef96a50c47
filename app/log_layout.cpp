#include "app/log_layout.h"

#include <algorithm>

namespace morvane {

void LogLayout::sync(const LogLines& lines, const CharWidths& widths) {
  drop_front(lines.first());
  for (std::uint64_t n = first_ + widths_.size(); n < lines.end(); ++n) {
    const std::u16string_view text = lines.line(n);
    const int w = line_width(text, widths);
    widths_.push_back(w);
    add(n, text, w, widths);
  }
}

void LogLayout::set_width(int width, const LogLines& lines, const CharWidths& widths, bool remeasure) {
  width_ = std::max(1, width);
  wrapped_.clear();
  extra_dropped_ = 0;
  if (remeasure) {
    widths_.clear();
    first_ = lines.first();
  } else {
    drop_front(lines.first());
    for (std::size_t i = 0; i < widths_.size(); ++i)
      add(first_ + i, lines.line(first_ + i), widths_[i], widths);
  }
  sync(lines, widths);
}

void LogLayout::add(std::uint64_t line, std::u16string_view text, int line_width, const CharWidths& widths) {
  if (line_width <= width_) return;
  const std::size_t rows = count_rows(text, width_, widths);
  if (rows <= 1) return;
  const std::uint64_t before = wrapped_.empty() ? extra_dropped_ : wrapped_.back().extra_through;
  wrapped_.push_back(Wrapped{line, rows - 1, before + rows - 1});
}

void LogLayout::drop_front(std::uint64_t first) {
  while (first_ < first && !widths_.empty()) {
    widths_.pop_front();
    ++first_;
  }
  if (widths_.empty()) first_ = std::max(first_, first);
  while (!wrapped_.empty() && wrapped_.front().line < first_) {
    extra_dropped_ = wrapped_.front().extra_through;
    wrapped_.pop_front();
  }
}

std::uint64_t LogLayout::rows() const { return widths_.size() + extra_before(first_ + widths_.size()); }

const LogLayout::Wrapped* LogLayout::wrapped_before(std::uint64_t line) const {
  const auto it =
      std::partition_point(wrapped_.begin(), wrapped_.end(), [&](const Wrapped& w) { return w.line < line; });
  return it == wrapped_.begin() ? nullptr : &*std::prev(it);
}

std::uint64_t LogLayout::extra_before(std::uint64_t line) const {
  const Wrapped* w = wrapped_before(line);
  return (w ? w->extra_through : extra_dropped_) - extra_dropped_;
}

std::size_t LogLayout::rows_of(std::uint64_t line) const {
  const Wrapped* w = wrapped_before(line + 1);
  return w && w->line == line ? static_cast<std::size_t>(1 + w->extra) : 1;
}

std::uint64_t LogLayout::row_of(std::uint64_t line) const {
  line = std::clamp(line, first_, first_ + widths_.size());
  return (line - first_) + extra_before(line);
}

LogRow LogLayout::at(std::uint64_t row) const {
  if (widths_.empty()) return LogRow{first_, 0};
  if (row >= rows()) {
    const std::uint64_t last = first_ + widths_.size() - 1;
    return LogRow{last, rows_of(last) - 1};
  }
  const auto first_row = [&](const Wrapped& w) {
    return (w.line - first_) + (w.extra_through - w.extra - extra_dropped_);
  };
  const auto it = std::partition_point(wrapped_.begin(), wrapped_.end(),
                                       [&](const Wrapped& w) { return first_row(w) <= row; });
  if (it == wrapped_.begin()) return LogRow{first_ + row, 0};
  const Wrapped& w = *std::prev(it);
  const std::uint64_t past = first_row(w) + 1 + w.extra;
  if (row < past) return LogRow{w.line, static_cast<std::size_t>(row - first_row(w))};
  return LogRow{w.line + 1 + (row - past), 0};
}

LogRow LogLayout::clamp(LogRow row) const {
  if (widths_.empty() || row.line < first_) return LogRow{first_, 0};
  if (row.line >= first_ + widths_.size()) return at(rows());
  row.row = std::min(row.row, rows_of(row.line) - 1);
  return row;
}

}  // namespace morvane
