#include "app/layout.h"

#include <algorithm>

namespace morvane {

int scale_px(int px, int dpi) {
  const long long scaled = static_cast<long long>(px) * dpi;
  return static_cast<int>((scaled + (scaled >= 0 ? kBaseDpi / 2 : -kBaseDpi / 2)) / kBaseDpi);
}

namespace {

// A label's height: its configured height, or more when its font needs it.
constexpr int kLabelHeight = 28;
constexpr int kEntryHeight = 36;
constexpr int kBarHeight = 16;
constexpr int kLogHeight = 200;
constexpr int kButtonHeight = 44;
constexpr int kFieldLabelWidth = 100;

struct Metrics {
  int dpi;
  TextHeights text;

  int s(int px) const { return scale_px(px, dpi); }
  int label(int font_height) const { return std::max(s(kLabelHeight), font_height); }
  int field_row() const { return std::max(label(text.body), s(kEntryHeight)); }

  // Natural row heights, paddings included.
  std::array<int, 7> rows() const {
    return {
        s(20) + label(text.title) + s(4) + label(text.subtitle) + s(8),
        s(8) + field_row() + s(6) + label(text.hint) + s(8),
        s(4) + field_row() + s(4),
        s(8) + s(kBarHeight) + s(4),
        label(text.body) + s(4),
        s(4) + s(kLogHeight) + s(12),
        s(kButtonHeight) + s(20),
    };
  }
};

Rect centred(int x, int width, int cell_top, int cell_height, int height) {
  return Rect{x, cell_top + (cell_height - height) / 2, width, height};
}

}  // namespace

int natural_height(int dpi, const TextHeights& text) {
  int total = 0;
  for (int h : Metrics{dpi, text}.rows()) total += h;
  return total;
}

WindowLayout compute_layout(int width, int height, int dpi, const TextHeights& text) {
  const Metrics m{dpi, text};
  auto heights = m.rows();
  const int natural = natural_height(dpi, text);
  const int extra = height - natural;
  if (extra >= 0) {
    heights[3] += extra / 2;
    heights[5] += extra - extra / 2;
  } else {
    heights[5] = std::max(m.s(4) + m.s(12), heights[5] + extra);
  }

  WindowLayout out;
  int y = 0;
  for (int i = 0; i < 7; ++i) {
    out.rows[i] = Rect{0, y, width, heights[i]};
    y += heights[i];
  }

  auto band = [&](int padx) { return std::pair{m.s(padx), std::max(0, width - 2 * m.s(padx))}; };

  {  // header: title and subtitle, left-aligned
    const auto [x, w] = band(20);
    out.title = Rect{x, out.rows[0].y + m.s(20), w, m.label(text.title)};
    out.subtitle = Rect{x, out.title.bottom() + m.s(4), w, m.label(text.subtitle)};
  }

  // A field row: label of fixed width centred in its cell, then the entry.
  auto field = [&](const Rect& row, int pad_top, Rect& label, Rect& entry) {
    const auto [x, w] = band(20);
    const int top = row.y + m.s(pad_top);
    const int cell = m.field_row();
    label = centred(x, m.s(kFieldLabelWidth), top, cell, m.label(text.body));
    const int entry_x = x + m.s(kFieldLabelWidth) + m.s(8);
    entry = centred(entry_x, std::max(0, x + w - entry_x), top, cell, m.s(kEntryHeight));
    return top + cell;
  };
  const int station_bottom = field(out.rows[1], 8, out.station_label, out.station_entry);
  {
    const auto [x, w] = band(20);
    out.hint = Rect{x, station_bottom + m.s(6), w, m.label(text.hint)};
  }
  field(out.rows[2], 4, out.launch_label, out.launch_entry);

  {  // progress bar: its own height, centred in what its row has
    const auto [x, w] = band(20);
    const int top = out.rows[3].y + m.s(8);
    out.progress = centred(x, w, top, out.rows[3].height - m.s(8) - m.s(4), m.s(kBarHeight));
  }
  {
    const auto [x, w] = band(22);
    out.status = Rect{x, out.rows[4].y, w, m.label(text.body)};
  }
  {
    const auto [x, w] = band(20);
    out.log = Rect{x, out.rows[5].y + m.s(4), w, std::max(0, out.rows[5].height - m.s(4) - m.s(12))};
    out.button = Rect{x, out.rows[6].y, w, m.s(kButtonHeight)};
  }
  return out;
}

}  // namespace morvane
