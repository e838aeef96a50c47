#pragma once

// Character widths for the log's tests: a narrow character 7 pixels, a
// Chinese one twice that, as a monospaced font with CJK fallback draws them.

#include "app/log_wrap.h"

namespace morvane::testing_support {

inline constexpr int kNarrow = 7;

class TestWidths : public CharWidths {
 public:
  int width(char32_t c) const override { return (c >= 0x2E80 && c < 0xFFFF) ? 2 * kNarrow : kNarrow; }
};

}  // namespace morvane::testing_support
