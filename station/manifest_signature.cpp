/*
 * Converts a P-256 signature to and from one line of base64 text and checks a manifest against it.
 * manifest_signed_by parses the text and then verifies the manifest's bytes with the given key,
 * which built_in_manifest_key can supply.
 */
#include "station/manifest_signature.h"

#include <algorithm>

#include "base/base64.h"
#include "base/error.h"

namespace morvane {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string format_manifest_signature(const P256Signature& signature) {
  return base64_encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())) +
         "\n";
}

std::optional<P256Signature> parse_manifest_signature(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  const std::optional<std::string> bytes = base64_decode(text);
  P256Signature signature;
  // The length must match before the copy, since the target has a fixed size.
  if (!bytes || bytes->size() != signature.size()) return std::nullopt;
  std::copy(bytes->begin(), bytes->end(), signature.begin());
  return signature;
}

bool manifest_signed_by(std::string_view manifest, std::string_view signature_text,
                        const P256PublicKey& key) {
  const std::optional<P256Signature> signature = parse_manifest_signature(signature_text);
  // Text that holds no signature gives false, like one that does not match.
  return signature && ecdsa_p256_sha256_verify(key, manifest, *signature);
}

std::optional<P256PublicKey> built_in_manifest_key() {
  const std::string_view pem = built_in_manifest_key_pem();
  if (pem.empty()) return std::nullopt;
  const std::optional<P256PublicKey> key = p256_public_key_from_pem(pem);
  // Throws so that an unreadable key is not taken for an absent one.
  if (!key) throw Error("MORVANE_MANIFEST_PUBLIC_KEY is not a P-256 public key");
  return key;
}

}  // namespace morvane
