#include "app/log_wrap.h"

#include <algorithm>

namespace morvane {
namespace {

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == 0x3000; }

// Characters between which a row may end without a space: Han, kana,
// Hangul, and the full-width forms written with them.
bool is_cjk(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool is_in(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

// A row neither starts with these...
bool no_break_before(char32_t c) {
  return is_in(c,
               U")]},.;:!?%"
               U"、。，．：；！？）］｝〕〉》」』】〗〙’”…‥ー々ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ");
}

// ...nor ends with these.
bool no_break_after(char32_t c) { return is_in(c, U"([{（［｛〔〈《「『【〖〘‘“"); }

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

bool may_break_between(char32_t before, char32_t after) {
  if (no_break_before(after) || no_break_after(before)) return false;
  if (is_separator(before)) return !is_separator(after);
  return is_cjk(before) || is_cjk(after);
}

// Calls `on_row(start)` for every row after the first.
template <class OnRow>
void for_each_break(std::u16string_view line, int width, const CharWidths& widths, OnRow on_row) {
  constexpr std::size_t kNone = std::u16string_view::npos;
  std::size_t row = 0;       // where the current row starts
  std::size_t good = kNone;  // the last place in it where a row may end
  int x = 0;
  char32_t before = 0;
  for (std::size_t i = 0; i < line.size();) {
    const CodePoint c = code_point_at(line, i);
    const int w = widths.width(c.value);
    if (is_space(c.value)) {
      x += w;
      i += c.units;
      good = i;
      before = c.value;
      continue;
    }
    if (i > row && !is_space(before) && may_break_between(before, c.value)) good = i;
    if (i > row && x + w > width) {
      row = good != kNone ? good : i;
      on_row(row);
      // Start the new row over: what was carried onto it is measured again.
      i = row;
      x = 0;
      good = kNone;
      before = 0;
      continue;
    }
    x += w;
    before = c.value;
    i += c.units;
  }
}

}  // namespace

CodePoint code_point_at(std::u16string_view text, std::size_t i) {
  const char16_t unit = text[i];
  if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
      text[i + 1] <= 0xDFFF)
    return CodePoint{0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2};
  return CodePoint{unit, 1};
}

int line_width(std::u16string_view line, const CharWidths& widths) {
  int x = 0;
  for (std::size_t i = 0; i < line.size();) {
    const CodePoint c = code_point_at(line, i);
    x += widths.width(c.value);
    i += c.units;
  }
  return x;
}

void wrap_line(std::u16string_view line, int width, const CharWidths& widths,
               std::vector<std::size_t>& starts) {
  starts.assign(1, 0);
  for_each_break(line, width, widths, [&](std::size_t start) { starts.push_back(start); });
}

std::size_t count_rows(std::u16string_view line, int width, const CharWidths& widths) {
  std::size_t rows = 1;
  for_each_break(line, width, widths, [&](std::size_t) { ++rows; });
  return rows;
}

std::size_t offset_at_x(std::u16string_view row, int x, const CharWidths& widths) {
  int left = 0;
  for (std::size_t i = 0; i < row.size();) {
    const CodePoint c = code_point_at(row, i);
    const int w = widths.width(c.value);
    if (x < left + (w + 1) / 2) return i;
    left += w;
    i += c.units;
  }
  return row.size();
}

std::pair<std::size_t, std::size_t> word_around(std::u16string_view line, std::size_t offset) {
  if (line.empty()) return {0, 0};
  offset = std::min(offset, line.size() - 1);
  const bool space = is_space(line[offset]);
  std::size_t begin = offset, end = offset;
  while (begin > 0 && is_space(line[begin - 1]) == space) --begin;
  while (end < line.size() && is_space(line[end]) == space) ++end;
  return {begin, end};
}

}  // namespace morvane
