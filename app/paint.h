#pragma once

#include <cstdint>
#include <vector>

#include "app/layout.h"

namespace morvane {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

constexpr Color rgb(std::uint32_t hex) {
  return Color{static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8),
               static_cast<std::uint8_t>(hex)};
}

// `a` blended towards `b` by `amount` (0..1).
Color mix(Color a, Color b, double amount);

// A small 32-bit image for drawing the window's rounded shapes with smooth
// edges. Pixels are 0x00RRGGBB, rows top-down, as a 32-bit DIB wants them.
class Canvas {
 public:
  Canvas(int width, int height, Color background);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::uint32_t* pixels() const { return pixels_.data(); }
  Color at(int x, int y) const;

  // A rectangle with corners rounded by `radius`, filled with `fill`, with
  // an inner border `border` pixels wide (0: none). Edges are anti-aliased
  // against what is already there; parts outside the canvas are clipped.
  void round_rect(const Rect& r, int radius, Color fill, int border = 0, Color border_color = {});

 private:
  void blend(int x, int y, Color c, double coverage);

  int width_;
  int height_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace morvane
