/*
 * Turns the digests a manifest entry names into a verdict on downloaded bytes. expected_digests
 * leaves the SHA-256 out for an unsigned build, and that absence alone switches the second hash
 * off for the whole check. Callers feed update with the bytes in file order, then end with finish
 * or verify, which compare hex text without regard to letter case.
 */
#include "run/digest_check.h"

#include "base/error.h"
#include "base/text.h"

namespace morvane {

ExpectedDigests expected_digests(const ManifestEntry& entry, bool signed_build) {
  return ExpectedDigests(entry.md5, signed_build ? entry.sha256 : std::nullopt);
}

DigestCheck::DigestCheck(ExpectedDigests expected) : expected_(std::move(expected)) {
  // Reads the member, since the parameter has been moved from; sha256_ is therefore engaged
  // exactly when expected_.sha256 is.
  if (expected_.sha256) sha256_.emplace();
}

void DigestCheck::update(const void* data, std::size_t size) {
  md5_.update(data, size);
  if (sha256_) sha256_->update(data, size);
}

std::optional<DigestMismatch> DigestCheck::finish() {
  const std::string md5 = md5_.hex_digest();
  if (!equal_ci(md5, expected_.md5)) return DigestMismatch{"MD5", md5, expected_.md5};
  if (sha256_) {
    const std::string sha256 = sha256_->hex_digest();
    if (!equal_ci(sha256, *expected_.sha256)) return DigestMismatch{"SHA-256", sha256, *expected_.sha256};
  }
  return std::nullopt;
}

void DigestCheck::verify(const std::string& relative_path) {
  if (const std::optional<DigestMismatch> mismatch = finish())
    throw Error(digest_mismatch_message(relative_path, *mismatch));
}

std::string digest_mismatch_message(const std::string& relative_path, const DigestMismatch& mismatch) {
  return "文件校验失败：" + relative_path + "\n下载内容的 " + mismatch.name + " 为 " + mismatch.got +
         "，manifest.json 中为 " + mismatch.expected +
         "。\n请确认管理站上的文件完整且与 manifest.json 一致，然后重试。";
}

std::string digest_mismatch_message(const std::string& relative_path, const std::string& got,
                                    const std::string& expected) {
  return digest_mismatch_message(relative_path, DigestMismatch{"MD5", got, expected});
}

}  // namespace morvane
