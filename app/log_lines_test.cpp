#include "app/log_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

std::vector<std::u16string> lines_of(const LogLines& log) {
  std::vector<std::u16string> out;
  for (std::uint64_t n = log.first(); n < log.end(); ++n) out.emplace_back(log.line(n));
  return out;
}

std::u16string whole_text(const LogLines& log) {
  std::u16string text(log.text_length(), u'?');
  log.copy_text(text.data(), text.size());
  return text;
}

TEST(LogLines, LineEndings) {
  struct Case {
    std::vector<std::string> appends;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {{""}, {}},
      {{"a\n"}, {u"a"}},
      {{"a\nb\n", "c\n"}, {u"a", u"b", u"c"}},
      {{"a\r\nb\rc\n"}, {u"a", u"b", u"c"}},
      {{"a\n\nb\n"}, {u"a", u"", u"b"}},
      {{"\n", "\r\n"}, {u"", u""}},
      {{"no break at the end", "x\n"}, {u"no break at the end", u"x"}},
      {{"游戏目录: C:\\游戏\n"}, {u"游戏目录: C:\\游戏"}},
      {{"\xF0\x9F\x98\x80 ok\n"}, {u"\U0001F600 ok"}},
      // Not UTF-8, and U+0000, which would end the text a reader gets.
      {{"bad \xFF\xC3 end\n", std::string("nul \0 here\n", 11)},
       {u"bad \uFFFD\uFFFD end", u"nul \uFFFD here"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.appends.front());
    LogLines log;
    for (const auto& text : t.appends) log.append(text);
    EXPECT_EQ(lines_of(log), t.lines);
  }
}

TEST(LogLines, WholeTextHasCrLfAfterEveryLine) {
  LogLines log;
  EXPECT_EQ(log.text_length(), 0u);
  log.append("游戏目录: D:\\g\n\n错误: 坏了\n");
  const std::u16string expected = u"游戏目录: D:\\g\r\n\r\n错误: 坏了\r\n";
  EXPECT_EQ(log.text_length(), expected.size());
  EXPECT_EQ(whole_text(log), expected);
  // A reader with less room gets the beginning, cut anywhere.
  for (std::size_t n : {0u, 5u, 13u, 14u, 15u}) {
    std::u16string part(n, u'?');
    log.copy_text(part.data(), n);
    EXPECT_EQ(part, expected.substr(0, n));
  }
}

TEST(LogLines, KeepsTheNewestWholeLinesWithinItsLimits) {
  struct Case {
    const char* what;
    LogLines::Limits limits;
    std::vector<std::string> appends;
    std::vector<std::u16string> lines;
    std::uint64_t first;
  };
  const Case cases[] = {
      {"lines, one at a time", {3, 1000}, {"1\n", "2\n", "3\n", "4\n", "5\n"}, {u"3", u"4", u"5"}, 2},
      {"lines, in one append", {3, 1000}, {"1\n2\n3\n4\n5\n"}, {u"3", u"4", u"5"}, 2},
      {"characters", {100, 10}, {"aaaa\nbbbb\ncccc\n"}, {u"bbbb", u"cccc"}, 1},
      {"characters, exactly", {100, 8}, {"aaaa\n", "bbbb\n"}, {u"aaaa", u"bbbb"}, 0},
      {"the newest line stays", {100, 4}, {"aa\n", "a very long line\n"}, {u"a very long line"}, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    LogLines log(t.limits);
    for (const auto& text : t.appends) log.append(text);
    EXPECT_EQ(lines_of(log), t.lines);
    EXPECT_EQ(log.first(), t.first);
    EXPECT_EQ(log.end(), t.first + t.lines.size());
  }
}

// Long enough that the dropped text is erased from the store several times.
TEST(LogLines, StaysRightWhileOldTextIsErased) {
  LogLines log(LogLines::Limits{1000, 1 << 20});
  for (int i = 0; i < 200000; ++i) log.append("行 " + std::to_string(i) + "\n");
  ASSERT_EQ(log.size(), 1000u);
  EXPECT_EQ(log.first(), 199000u);
  std::size_t chars = 0;
  for (std::uint64_t n = log.first(); n < log.end(); ++n) {
    const std::string expected = "行 " + std::to_string(n);
    ASSERT_EQ(log.line(n), std::u16string(u"行 ") + std::u16string(expected.begin() + 4, expected.end()));
    chars += log.line(n).size();
  }
  EXPECT_EQ(log.chars(), chars);
  EXPECT_EQ(log.text_length(), chars + 2000);
}

TEST(LogLines, ClearKeepsNumberingOn) {
  LogLines log;
  log.append("a\nb\n");
  log.clear();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(log.text_length(), 0u);
  EXPECT_EQ(log.first(), 2u);
  log.append("c\n");
  EXPECT_EQ(log.first(), 2u);
  EXPECT_EQ(log.line(2), u"c");
  EXPECT_EQ(log.line(1), u"");
}

TEST(LogLines, TextBetweenTwoPlaces) {
  LogLines log(LogLines::Limits{4, 1000});
  log.append("zero\none\n两行\nthree\nfour\n");  // "zero" is dropped
  struct Case {
    LogPos from, to;
    std::u16string text;
  };
  const Case cases[] = {
      {{2, 0}, {2, 2}, u"两行"},
      {{1, 1}, {3, 2}, u"ne\r\n两行\r\nth"},
      {{3, 2}, {1, 1}, u"ne\r\n两行\r\nth"},  // backwards
      {{2, 1}, {2, 1}, u""},
      {{0, 3}, {2, 1}, u"one\r\n两"},   // from a dropped line: the log's start
      {{4, 2}, {9, 0}, u"ur"},          // beyond the end: the log's end
      {{1, 99}, {2, 99}, u"\r\n两行"},  // beyond a line's end: that end
      {{1, 0}, {4, 4}, u"one\r\n两行\r\nthree\r\nfour"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.from.line << ":" << t.from.offset << "-" << t.to.line << ":"
                                    << t.to.offset);
    EXPECT_EQ(log.text_between(t.from, t.to), t.text);
  }
  EXPECT_EQ(log.front(), (LogPos{1, 0}));
  EXPECT_EQ(log.back(), (LogPos{4, 4}));
}

}  // namespace
}  // namespace morvane
