#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane {

// The weak checksum of rsync and zsync over a window of fixed length, moved
// on by one byte in constant time: `a` the sum of the window's bytes and `b`
// the sum of its prefix sums, each modulo 2^32 (rsync keeps 16 bits of each;
// over windows of a megabyte that lets a false match through every few
// million positions, each costing a strong digest of the window).
class RollingSum {
 public:
  RollingSum() = default;
  RollingSum(const unsigned char* data, std::size_t size) { reset(data, size); }

  // The sum of `data[0, size)`, which becomes the window's length.
  void reset(const unsigned char* data, std::size_t size) {
    a_ = b_ = window_ = 0;
    append(data, size);
  }

  // The window grows at its back by `data[0, size)`.
  void append(const unsigned char* data, std::size_t size) {
    std::uint32_t a = a_;
    std::uint32_t b = b_;
    for (std::size_t i = 0; i < size; ++i) {
      a += data[i];
      b += a;
    }
    a_ = a;
    b_ = b;
    window_ += static_cast<std::uint32_t>(size);
  }

  // The window moves one byte on: `out` leaves at its front, `in` enters at
  // its back.
  void roll(unsigned char out, unsigned char in) {
    a_ += static_cast<std::uint32_t>(in) - out;
    b_ += a_ - window_ * out;
  }

  std::uint64_t value() const { return static_cast<std::uint64_t>(b_) << 32 | a_; }

 private:
  std::uint32_t a_ = 0;
  std::uint32_t b_ = 0;
  std::uint32_t window_ = 0;
};

inline std::uint64_t rolling_sum(const void* data, std::size_t size) {
  return RollingSum(static_cast<const unsigned char*>(data), size).value();
}

}  // namespace morvane
