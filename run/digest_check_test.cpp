/*
 * Checks the digest comparison against hashes computed at run time from a short text, so no real
 * digest is written out here. A table covers which digest is named when one or both differ, and
 * two further tests cover the thrown message and the choice between signed and unsigned builds.
 */
#include "run/digest_check.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/md5.h"
#include "base/sha256.h"

namespace morvane {
namespace {

const std::string kBytes = "the file's bytes, fed in two pieces";

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

TEST(DigestCheck, ChecksTheSha256OnlyWhenOneIsExpected) {
  const std::string md5 = md5_hex(kBytes);
  const std::string sha = sha256_hex(kBytes);
  // Paired with the right MD5 below, it makes the case that only the SHA-256 can catch.
  const std::string other_sha = sha256_hex("other bytes with the same MD5");
  const struct {
    const char* what;
    ExpectedDigests expected;
    const char* failing;  // nullptr: all match
  } cases[] = {
      {"MD5 alone", ExpectedDigests(md5), nullptr},
      {"both, upper case", ExpectedDigests(upper(md5), upper(sha)), nullptr},
      {"the MD5 matches, the SHA-256 does not", ExpectedDigests(md5, other_sha), "SHA-256"},
      {"a SHA-256 that is not a digest", ExpectedDigests(md5, "sha"), "SHA-256"},
      {"neither matches: the MD5 is named", ExpectedDigests(md5_hex("x"), other_sha), "MD5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DigestCheck check(c.expected);
    // Two pieces must hash like the whole text; the second starts where the first ended, at byte
    // 10.
    check.update(kBytes.data(), 10);
    check.update(kBytes.data() + 10, kBytes.size() - 10);
    const std::optional<DigestMismatch> mismatch = check.finish();
    // An assertion, not an expectation: with an unexpected mismatch and c.failing null, going on
    // would build a string from a null pointer.
    ASSERT_EQ(mismatch.has_value(), c.failing != nullptr);
    if (!mismatch) continue;
    EXPECT_EQ(std::string(mismatch->name), c.failing);
    EXPECT_EQ(mismatch->got, std::string(c.failing) == "MD5" ? md5 : sha);
  }
}

TEST(DigestCheck, MismatchIsRefusedNamingTheFileAndBothDigests) {
  const std::string wrong = sha256_hex("crafted twin");
  // The MD5 is right, so verify gets past it and must name the SHA-256.
  DigestCheck check(ExpectedDigests(md5_hex(kBytes), wrong));
  check.update(kBytes.data(), kBytes.size());
  try {
    check.verify("Paks/a.pak");
    FAIL() << "no mismatch";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "文件校验失败：Paks/a.pak\n下载内容的 SHA-256 为 " + sha256_hex(kBytes) +
                               "，manifest.json 中为 " + wrong +
                               "。\n请确认管理站上的文件完整且与 manifest.json 一致，然后重试。");
  }
}

// An updater without a public key checks what it always did, whatever the
// manifest names.
TEST(DigestCheck, OnlyASignedBuildExpectsTheEntrysSha256) {
  ManifestEntry entry;
  entry.md5 = "m";
  entry.sha256 = "s";
  EXPECT_EQ(expected_digests(entry, true).sha256, "s");
  EXPECT_EQ(expected_digests(entry, false).sha256, std::nullopt);
  EXPECT_EQ(expected_digests(entry, false).md5, "m");
}

}  // namespace
}  // namespace morvane
