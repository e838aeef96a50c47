#include "app/paint.h"

#include <algorithm>
#include <cmath>

namespace morvane {

Color mix(Color a, Color b, double amount) {
  auto channel = [&](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * amount));
  };
  return Color{channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

namespace {

std::uint32_t pack(Color c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

// Share of pixel (px, py) covered by the rounded rectangle (x0, y0)-(x1, y1).
double coverage(double x0, double y0, double x1, double y1, double radius, int px, int py) {
  if (x1 <= x0 || y1 <= y0) return 0.0;
  radius = std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2});
  auto inside = [&](double x, double y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    const double cx = std::clamp(x, x0 + radius, x1 - radius);
    const double cy = std::clamp(y, y0 + radius, y1 - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
  // Pixels wholly inside the straight part need no sampling.
  const bool near_corner_x = px < x0 + radius || px + 1 > x1 - radius;
  const bool near_corner_y = py < y0 + radius || py + 1 > y1 - radius;
  const bool on_edge = px < x0 || px + 1 > x1 || py < y0 || py + 1 > y1;
  if (!on_edge && !(near_corner_x && near_corner_y)) return 1.0;
  constexpr int kSamples = 4;
  int hits = 0;
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx)
      hits += inside(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
  return static_cast<double>(hits) / (kSamples * kSamples);
}

}  // namespace

Canvas::Canvas(int width, int height, Color background)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      pixels_(static_cast<size_t>(width_) * height_, pack(background)) {}

Color Canvas::at(int x, int y) const {
  const std::uint32_t p = pixels_[static_cast<size_t>(y) * width_ + x];
  return Color{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
               static_cast<std::uint8_t>(p)};
}

void Canvas::blend(int x, int y, Color c, double amount) {
  if (amount <= 0.0) return;
  auto& p = pixels_[static_cast<size_t>(y) * width_ + x];
  p = amount >= 1.0 ? pack(c) : pack(mix(at(x, y), c, amount));
}

void Canvas::round_rect(const Rect& r, int radius, Color fill, int border, Color border_color) {
  const int x_begin = std::max(0, r.x), x_end = std::min(width_, r.right());
  const int y_begin = std::max(0, r.y), y_end = std::min(height_, r.bottom());
  const double x0 = r.x, y0 = r.y, x1 = r.right(), y1 = r.bottom();
  for (int y = y_begin; y < y_end; ++y) {
    for (int x = x_begin; x < x_end; ++x) {
      if (border > 0) {
        blend(x, y, border_color, coverage(x0, y0, x1, y1, radius, x, y));
        blend(
            x, y, fill,
            coverage(x0 + border, y0 + border, x1 - border, y1 - border, std::max(0, radius - border), x, y));
      } else {
        blend(x, y, fill, coverage(x0, y0, x1, y1, radius, x, y));
      }
    }
  }
}

}  // namespace morvane
