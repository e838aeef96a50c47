/*
 * Checks read_manifest_entry on small JSON literals: which elements are refused and with what
 * exact message, how a size becomes a byte count and a body bound, and which optional keys are
 * dropped without an error. The larger tests run a table of cases through one loop. Numbers
 * written as C++ int literals become signed JSON numbers, whereas parsed text and unsigned
 * constants give unsigned ones, so the tables meet both integer paths of the reader.
 */
#include "station/manifest_entry.h"

#include <gtest/gtest.h>

#include "tests/error_of.h"

namespace morvane {
namespace {

using nlohmann::json;
using testing_support::error_of;

// The nested braces become a JSON object because each inner pair starts with text. Taking size as
// json keeps its number type as the case wrote it.
ManifestEntry with_size(const json& size) {
  return read_manifest_entry({{"path", "a.bin"}, {"md5", "m"}, {"size", size}});
}

TEST(ReadManifestEntry, TakesPathMd5AndSizeAsWritten) {
  const ManifestEntry e =
      read_manifest_entry({{"path", "Game\\a.pak"}, {"md5", "ABC"}, {"size", "12"}, {"x", 1}});
  EXPECT_EQ(e.path, "Game\\a.pak");
  EXPECT_EQ(e.md5, "ABC");
  // The size itself stays text; bytes holds the number read from it.
  EXPECT_EQ(e.size, "12");
  EXPECT_EQ(e.bytes, 12u);

  // An absent size is not the same as 0: bytes is 0 for both, but a written 0 would set a body
  // limit of 1.
  const ManifestEntry bare = read_manifest_entry({{"path", "a.bin"}, {"md5", "m"}});
  EXPECT_TRUE(bare.size.is_null());
  EXPECT_EQ(bare.bytes, 0u);
  EXPECT_EQ(bare.body_limit, std::nullopt);
}

TEST(ReadManifestEntry, EntriesWithoutTextPathOrMd5) {
  struct Case {
    json entry;
    std::string message;
  };
  // The JSON excerpt in a message is cut after 200 characters: the opening brace, key and quotes
  // take 8, so 192 of the 300 y's remain before the ellipsis. A path that is text is printed
  // whole, with its 300 x's. Keys come out sorted, which is why md5 stands before path in the
  // expected text.
  const Case cases[] = {
      {json{{"md5", "abc"}}, "manifest.json 中有一项缺少 path，或 path 不是文本：{\"md5\":\"abc\"}"},
      {json{{"path", 7}, {"md5", "abc"}},
       "manifest.json 中有一项缺少 path，或 path 不是文本：{\"md5\":\"abc\",\"path\":7}"},
      {json("a.txt"), "manifest.json 中有一项缺少 path，或 path 不是文本：\"a.txt\""},
      {json{{"path", "a.txt"}}, "manifest.json 中的文件 a.txt 缺少 md5，或 md5 不是文本"},
      {json{{"path", "a.txt"}, {"md5", nullptr}}, "manifest.json 中的文件 a.txt 缺少 md5，或 md5 不是文本"},
      {json{{"path", std::string(300, 'x')}},
       "manifest.json 中的文件 " + std::string(300, 'x') + " 缺少 md5，或 md5 不是文本"},
      {json{{"md5", std::string(300, 'y')}},
       "manifest.json 中有一项缺少 path，或 path 不是文本：{\"md5\":\"" + std::string(192, 'y') + "…"},
      // The path and the md5 are looked at before the size.
      {json{{"size", "很多"}, {"md5", 1}, {"path", "a.txt"}},
       "manifest.json 中的文件 a.txt 缺少 md5，或 md5 不是文本"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of([&] { read_manifest_entry(c.entry); }), c.message);
}

TEST(ReadManifestEntry, SizeCountsWholeBytes) {
  struct Case {
    json size;
    std::uint64_t bytes;
  };
  // 1.9 and -0.5 lose their fraction toward zero. The last text starts with a three-byte UTF-8
  // space, which is trimmed too; its literal is split because a 5 right after \x80 would be read
  // as part of the hex escape.
  const Case cases[] = {
      {nullptr, 0},
      {0, 0},
      {600, 600},
      {json(18446744073709551615u), 18446744073709551615u},
      {1.9, 1},
      {-0.5, 0},
      {1e3, 1000},
      {"1000", 1000},
      {" 42\t", 42},
      {"+7", 7},
      {"007", 7},
      {"-0", 0},
      {"\xE3\x80\x80"
       "5",
       5},
  };
  for (const auto& c : cases) EXPECT_EQ(with_size(c.size).bytes, c.bytes) << c.size.dump();
}

TEST(ReadManifestEntry, AnyOtherSizeFailsNamingTheFile) {
  // Text is held to digits, so "1e3" fails although the number 1e3 counts as 1000.
  // 18446744073709551616 is 2^64, one more than fits, and -3.7 truncates to -3, which is still
  // negative.
  const json bad[] = {"abc",
                      "1.5",
                      "",
                      "-3",
                      "1e3",
                      "18446744073709551616",
                      -1,
                      -3.7,
                      1e30,
                      true,
                      json::array({1}),
                      json::object({{"n", 1}})};
  // These values are short enough for the message to show them uncut, so dump() gives the expected
  // ending.
  for (const auto& size : bad)
    EXPECT_EQ(error_of([&] {
                read_manifest_entry({{"path", "dir/a.bin"}, {"md5", "m"}, {"size", size}});
              }),
              "manifest.json 中文件 dir/a.bin 的 size 不是有效的字节数：" + size.dump());
}

// A number bounds the body one byte past it, 0 included, so that an endless
// body cannot fill the disk; only a size left out or written as text leaves
// the body unbounded.
TEST(ReadManifestEntry, NumericSizeBoundsTheBody) {
  struct Case {
    json size;
    std::optional<std::uint64_t> limit;
  };
  // 0.5 counts 0 bytes and gives 1. A size of 2^64 - 2 still has a bound, the largest 64-bit
  // number; at 2^64 - 1 there is no number left for it.
  const Case cases[] = {
      {10, 11},
      {0, 1},
      {0.0, 1},
      {0.5, 1},
      {1.5, 2},
      {json(18446744073709551614u), 18446744073709551615u},
      {json(18446744073709551615u), std::nullopt},
      {nullptr, std::nullopt},
      {"10", std::nullopt},
      {"0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(with_size(c.size).body_limit, c.limit) << c.size.dump();
}

// A list the entry cannot use is no list: the file is still fetched whole,
// as every reader that does not know the key fetches it.
TEST(ReadManifestEntry, BlocksKeyIsUsedOnlyWhenWellFormed) {
  const std::string digest(64, 'a');
  const json good = {{"path", "big.pak.blocks"}, {"size", 4128}, {"sha256", digest}};
  // Edits a copy, so that a case differs from the valid object in a single key.
  const auto with = [&](const char* key, const json& value) {
    json b = good;
    b[key] = value;
    return b;
  };
  // The helper above can replace a key but not remove one.
  json without_size = good;
  without_size.erase("size");
  struct Case {
    const char* name;
    json blocks;
    bool used;
  };
  // The sizes meet both ends of the range: 134217728 passes and one more fails, as do 0 and -1.
  const Case cases[] = {
      {"well formed", good, true},
      {"digest in capitals", with("sha256", std::string(64, 'A')), true},
      {"largest size", with("size", kMaxBlockListBytes), true},
      {"not an object", json::array({good}), false},
      {"null", nullptr, false},
      {"path not text", with("path", 7), false},
      {"empty path", with("path", ""), false},
      {"size as text", with("size", "4128"), false},
      {"size fractional", with("size", 4128.5), false},
      {"size zero", with("size", 0), false},
      {"size negative", with("size", -1), false},
      {"size too large", with("size", kMaxBlockListBytes + 1), false},
      {"no size", without_size, false},
      {"digest short", with("sha256", std::string(63, 'a')), false},
      {"digest not hex", with("sha256", std::string(63, 'a') + "g"), false},
      {"digest not text", with("sha256", 1), false},
  };
  for (const auto& c : cases) {
    // Adds the case's name to a failure inside the loop.
    SCOPED_TRACE(c.name);
    const ManifestEntry e =
        read_manifest_entry({{"path", "big.pak"}, {"md5", "m"}, {"size", 5}, {"blocks", c.blocks}});
    // A list that is dropped leaves the rest of the entry readable.
    EXPECT_EQ(e.bytes, 5u);
    // An ASSERT, because the checks below would read through an empty optional if a good list were
    // dropped.
    ASSERT_EQ(e.blocks.has_value(), c.used);
    if (!c.used) continue;
    EXPECT_EQ(e.blocks->path, c.blocks["path"].get<std::string>());
    EXPECT_EQ(e.blocks->size, c.blocks["size"].get<std::uint64_t>());
    // The digest in capitals must come out in lower case, so both accepted spellings expect the
    // same text.
    EXPECT_EQ(e.blocks->sha256, std::string(64, 'a'));
  }
  EXPECT_FALSE(read_manifest_entry({{"path", "a"}, {"md5", "m"}}).blocks);
  // A list pins the file's size: an entry that declares none takes no list,
  // however it writes one.
  EXPECT_FALSE(read_manifest_entry({{"path", "a"}, {"md5", "m"}, {"blocks", good}}).blocks);
  EXPECT_FALSE(
      read_manifest_entry({{"path", "a"}, {"md5", "m"}, {"size", nullptr}, {"blocks", good}}).blocks);
  // A size written as text is enough to take a list, though it sets no body limit.
  EXPECT_TRUE(read_manifest_entry({{"path", "a"}, {"md5", "m"}, {"size", "5"}, {"blocks", good}}).blocks);
  // Parsed text gives the size its own number type.
  EXPECT_TRUE(
      read_manifest_entry(
          json::parse(R"({"path":"a","md5":"m","size":5,"blocks":{"path":"a.blocks","size":56,"sha256":")" +
                      digest + R"("}})"))
          .blocks);
}

TEST(ReadManifestEntry, PackKeyInEitherFormOrNone) {
  struct Case {
    nlohmann::json pack;
    nlohmann::json size;
    std::optional<PackSlice> slice;
  };
  const std::uint64_t top = 18446744073709551615u;
  // A slice is written as index, offset, stored length and zlib flag. With two numbers the stored
  // length is the entry's size, 10; with four parts it is the third, and it may exceed the size,
  // as 40 does, because a zlib stream can be longer than what it inflates to. Offset top - 10 plus
  // 10 bytes ends at exactly 2^64 - 1 and passes; offset top plus 10 bytes does not fit.
  const Case cases[] = {
      {{0, 0}, 10, PackSlice{0, 0, 10, false}},
      {{3, 4096}, 10, PackSlice{3, 4096, 10, false}},
      {{1, 7, 4, "zlib"}, 10, PackSlice{1, 7, 4, true}},
      {{1, 7, 40, "zlib"}, 10, PackSlice{1, 7, 40, true}},
      // The size must be a whole number: it is the slice's length or what
      // the stream inflates to.
      {{0, 0}, "10", std::nullopt},
      {{0, 0}, 10.5, std::nullopt},
      {{0, 0}, nullptr, std::nullopt},
      {{0, 0, 4, "zlib"}, nullptr, std::nullopt},
      // Nothing to fetch.
      {{0, 0}, 0, std::nullopt},
      {{0, 0, 0, "zlib"}, 10, std::nullopt},
      // Other forms.
      {{0}, 10, std::nullopt},
      {{0, 0, 4}, 10, std::nullopt},
      {{0, 0, 4, "gzip"}, 10, std::nullopt},
      {{0, 0, 4, "zlib", 1}, 10, std::nullopt},
      {{-1, 0}, 10, std::nullopt},
      {{0, -1}, 10, std::nullopt},
      {{0.5, 0}, 10, std::nullopt},
      {{"0", 0}, 10, std::nullopt},
      {{0, 0, -4, "zlib"}, 10, std::nullopt},
      {nlohmann::json::object({{"pack", 0}}), 10, std::nullopt},
      {0, 10, std::nullopt},
      // Beyond 64 bits.
      {{0, top}, 10, std::nullopt},
      {{0, top - 10}, 10, PackSlice{0, top - 10, 10, false}},
      {{0, 1, top, "zlib"}, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    const ManifestEntry e =
        read_manifest_entry({{"path", "a.bin"}, {"md5", "m"}, {"size", c.size}, {"pack", c.pack}});
    // Compares the four fields through the defaulted operator==, or that both sides are empty.
    EXPECT_EQ(e.pack, c.slice) << c.pack.dump() << " size " << c.size.dump();
  }
  EXPECT_EQ(read_manifest_entry({{"path", "a.bin"}, {"md5", "m"}, {"size", 3}}).pack, std::nullopt);
}

}  // namespace
}  // namespace morvane
