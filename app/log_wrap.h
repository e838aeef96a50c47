#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace morvane {

// Advance widths in device pixels of characters as the log's font draws
// them.
class CharWidths {
 public:
  virtual ~CharWidths() = default;
  virtual int width(char32_t c) const = 0;
};

// The code point at `text[i]` and how many UTF-16 units it takes; a lone
// surrogate is one unit of its own.
struct CodePoint {
  char32_t value;
  std::size_t units;
};
CodePoint code_point_at(std::u16string_view text, std::size_t i);

// The width of `line` drawn on one row.
int line_width(std::u16string_view line, const CharWidths& widths);

// Where each row of `line` starts when it is wrapped at `width` pixels (the
// first row at 0), as a player expects of a log: a row ends at a run of
// spaces (which stay at its end, even beyond the width), between Chinese,
// Japanese or Korean characters, or after a "/" or "\" of a long path, but
// not before closing punctuation such as "，" or "）" nor after opening
// punctuation; a word wider than the row is cut where it reaches the width.
// Every row holds at least one character, and no row splits a surrogate
// pair. An empty line is one row.
void wrap_line(std::u16string_view line, int width, const CharWidths& widths,
               std::vector<std::size_t>& starts);

// How many rows `wrap_line` makes.
std::size_t count_rows(std::u16string_view line, int width, const CharWidths& widths);

// The offset in `row` (a piece of a line) nearest to `x` pixels from its
// start: the boundary before a character when `x` is in its left half.
std::size_t offset_at_x(std::u16string_view row, int x, const CharWidths& widths);

// The word around `offset`: a run of characters other than spaces, or of
// spaces; [begin, end).
std::pair<std::size_t, std::size_t> word_around(std::u16string_view line, std::size_t offset);

}  // namespace morvane
