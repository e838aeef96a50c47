#include "app/log_wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/log_test_widths.h"

namespace morvane {
namespace {

using testing_support::kNarrow;
using testing_support::TestWidths;

std::vector<std::u16string> rows_of(std::u16string_view line, int width) {
  std::vector<std::size_t> starts;
  wrap_line(line, width, TestWidths(), starts);
  std::vector<std::u16string> rows;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : line.size();
    rows.emplace_back(line.substr(starts[i], end - starts[i]));
  }
  return rows;
}

TEST(LogWrap, Rows) {
  struct Case {
    std::u16string line;
    int chars;  // the width, in narrow characters
    std::vector<std::u16string> rows;
  };
  const Case cases[] = {
      {u"", 10, {u""}},
      {u"fits", 4, {u"fits"}},
      {u"hello world", 8, {u"hello ", u"world"}},
      {u"hello   world", 8, {u"hello   ", u"world"}},  // spaces stay at the end, past the width
      {u"abcdefghij", 4, {u"abcd", u"efgh", u"ij"}},   // a word wider than the row is cut
      {u"ab", 0, {u"a", u"b"}},                        // at least a character a row
      // A long path ends its rows after a folder's "/" or "\".
      {u"Game/Content/Data/a07/asset.uasset", 20, {u"Game/Content/Data/", u"a07/asset.uasset"}},
      {u"C:\\游戏\\Content\\x.pak", 14, {u"C:\\游戏\\", u"Content\\x.pak"}},
      {u"http://127.0.0.1:9000/web/game_client/manifest.json",
       24,
       {u"http://127.0.0.1:9000/", u"web/game_client/", u"manifest.json"}},
      // Chinese breaks between any two characters (two narrow ones each)...
      {u"已下载文件完成", 6, {u"已下载", u"文件完", u"成"}},
      // ...but a row does not start with closing punctuation...
      {u"下载文件，完成", 8, {u"下载文", u"件，完成"}},
      // ...nor end with opening punctuation.
      {u"错误（网络）", 6, {u"错误", u"（网", u"络）"}},
      {u"错误: 无法连接到管理站 http://127.0.0.1:9000",
       20,
       {u"错误: 无法连接到管理", u"站 http://", u"127.0.0.1:9000"}},
      {u"\U0001F600\U0001F600\U0001F600", 1, {u"\U0001F600", u"\U0001F600", u"\U0001F600"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(std::string(t.line.begin(), t.line.end()));
    EXPECT_EQ(rows_of(t.line, t.chars * kNarrow), t.rows);
    EXPECT_EQ(count_rows(t.line, t.chars * kNarrow, TestWidths()), t.rows.size());
  }
}

TEST(LogWrap, LineWidthCountsWideCharactersTwice) {
  EXPECT_EQ(line_width(u"", TestWidths()), 0);
  EXPECT_EQ(line_width(u"ab 已下载", TestWidths()), 9 * kNarrow);
  EXPECT_EQ(line_width(u"\U0001F600", TestWidths()), kNarrow);  // one character, two units
}

TEST(LogWrap, OffsetAtX) {
  const std::u16string row = u"ab已\U0001F600c";
  struct Case {
    int x;
    std::size_t offset;
  };
  // a: 0-6, b: 7-13, 已: 14-27, the pair: 28-34, c: 35-41.
  for (const Case& t : {Case{-5, 0}, {3, 0}, {4, 1}, {17, 2}, {21, 3}, {31, 3}, {32, 5}, {39, 6}, {500, 6}}) {
    SCOPED_TRACE(t.x);
    EXPECT_EQ(offset_at_x(row, t.x, TestWidths()), t.offset);
  }
}

TEST(LogWrap, WordAround) {
  const std::u16string line = u"[完成] Game/a.pak  ok";
  using Range = std::pair<std::size_t, std::size_t>;
  EXPECT_EQ(word_around(line, 0), (Range{0, 4}));
  EXPECT_EQ(word_around(line, 2), (Range{0, 4}));
  EXPECT_EQ(word_around(line, 4), (Range{4, 5}));
  EXPECT_EQ(word_around(line, 7), (Range{5, 15}));
  EXPECT_EQ(word_around(line, 16), (Range{15, 17}));
  EXPECT_EQ(word_around(line, 99), (Range{17, 19}));
  EXPECT_EQ(word_around(u"", 0), (Range{0, 0}));
}

}  // namespace
}  // namespace morvane
