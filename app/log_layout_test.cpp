#include "app/log_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/log_test_widths.h"

namespace morvane {
namespace {

using testing_support::kNarrow;
using testing_support::TestWidths;

// Every row of the log, worked out line by line.
std::vector<LogRow> all_rows(const LogLines& lines, int width) {
  std::vector<LogRow> rows;
  for (std::uint64_t n = lines.first(); n < lines.end(); ++n) {
    const std::size_t count = count_rows(lines.line(n), width, TestWidths());
    for (std::size_t r = 0; r < count; ++r) rows.push_back(LogRow{n, r});
  }
  return rows;
}

// The layout answers for every row and line what working them out says.
void expect_consistent(const LogLayout& layout, const LogLines& lines) {
  const auto rows = all_rows(lines, layout.width());
  ASSERT_EQ(layout.rows(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(layout.at(i), rows[i]) << "row " << i;
    ASSERT_EQ(layout.row_of(rows[i]), i) << "row " << i;
  }
  for (std::uint64_t n = lines.first(); n < lines.end(); ++n)
    ASSERT_EQ(layout.rows_of(n), count_rows(lines.line(n), layout.width(), TestWidths())) << "line " << n;
  if (!rows.empty()) {
    EXPECT_EQ(layout.at(rows.size() + 5), rows.back());
  }
}

// Lines of the run's kinds: short ones, ones that wrap, Chinese, empty.
std::string line(int i) {
  switch (i % 5) {
    case 0:
      return "[完成] Game/Content/Data/a" + std::to_string(i) + "/asset.uasset";
    case 1:
      return "短 " + std::to_string(i);
    case 2:
      return "错误: 无法连接到管理站，请检查地址 http://127.0.0.1:9000/web/game_client/manifest.json " +
             std::to_string(i);
    case 3:
      return "";
    default:
      return std::string(static_cast<std::size_t>(i % 97), 'x');
  }
}

TEST(LogLayout, RowsAndLinesAgreeAsTheLogGrowsIsTrimmedAndRewrapped) {
  struct Step {
    const char* what;
    int append;  // lines appended first
    int width;   // then wrapped at this many narrow characters (0: kept)
  };
  const Step steps[] = {
      {"the first lines", 30, 30},
      {"more, one append", 40, 0},
      {"narrower", 0, 12},
      {"trimmed", 100, 0},
      {"wider", 0, 80},
      {"narrower again", 7, 5},
      {"wide enough for all", 0, 200},
      {"a single character", 3, 1},
  };
  LogLines lines(LogLines::Limits{120, 100000});
  LogLayout layout;
  TestWidths widths;
  int next = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::string text;
    for (int i = 0; i < step.append; ++i) text += line(next++) + "\n";
    lines.append(text);
    layout.sync(lines, widths);
    if (step.width) layout.set_width(step.width * kNarrow, lines, widths);
    expect_consistent(layout, lines);
  }
  EXPECT_GT(lines.first(), 0u);
}

TEST(LogLayout, AppendsOneByOneMatchOneBatch) {
  LogLines one_by_one(LogLines::Limits{50, 100000}), batch(LogLines::Limits{50, 100000});
  LogLayout a, b;
  TestWidths widths;
  a.set_width(20 * kNarrow, one_by_one, widths);
  b.set_width(20 * kNarrow, batch, widths);
  std::string text;
  for (int i = 0; i < 80; ++i) {
    one_by_one.append(line(i) + "\n");
    a.sync(one_by_one, widths);
    text += line(i) + "\n";
  }
  batch.append(text);
  b.sync(batch, widths);
  expect_consistent(a, one_by_one);
  ASSERT_EQ(a.rows(), b.rows());
  for (std::uint64_t r = 0; r < a.rows(); ++r) ASSERT_EQ(a.at(r), b.at(r));
}

TEST(LogLayout, NewFontMeasuresAgain) {
  class Wider : public CharWidths {
   public:
    int width(char32_t c) const override { return 2 * TestWidths().width(c); }
  };
  LogLines lines;
  LogLayout layout;
  lines.append("abcdefghij\n已下载\n");
  layout.set_width(10 * kNarrow, lines, TestWidths());
  EXPECT_EQ(layout.rows(), 2u);
  layout.set_width(10 * kNarrow, lines, Wider(), true);
  EXPECT_EQ(layout.rows(), 4u);  // each line now takes two rows
  EXPECT_EQ(layout.at(1), (LogRow{0, 1}));
  EXPECT_EQ(layout.at(3), (LogRow{1, 1}));
}

TEST(LogLayout, ClampAndEmpty) {
  LogLines lines(LogLines::Limits{3, 1000});
  LogLayout layout;
  TestWidths widths;
  layout.set_width(4 * kNarrow, lines, widths);
  EXPECT_EQ(layout.rows(), 0u);
  EXPECT_EQ(layout.at(7), (LogRow{0, 0}));
  lines.append("a\nb\nabcdefghij\nc\n");  // "a" dropped
  layout.sync(lines, widths);
  EXPECT_EQ(layout.rows(), 5u);
  EXPECT_EQ(layout.clamp(LogRow{0, 0}), (LogRow{1, 0}));
  EXPECT_EQ(layout.clamp(LogRow{2, 9}), (LogRow{2, 2}));
  EXPECT_EQ(layout.clamp(LogRow{9, 0}), (LogRow{3, 0}));
  lines.clear();
  layout.sync(lines, widths);
  EXPECT_EQ(layout.rows(), 0u);
  EXPECT_EQ(layout.clamp(LogRow{2, 1}), (LogRow{4, 0}));
}

}  // namespace
}  // namespace morvane
