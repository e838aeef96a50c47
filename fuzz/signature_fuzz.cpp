// The manifest's signature file as the updater checks it. Input: manifest
// bytes, a NUL, then the signature file. Checking never fails in another
// way than saying no, never says yes for a key whose private half nobody
// here holds, and a text read as a signature is that signature's only text
// (apart from white space around it).
#include <string>

#include "fuzz/fuzz_support.h"
#include "station/manifest_signature.h"

namespace morvane {
namespace {

// The public key of the test vectors in base/ecdsa_p256_test.cpp; its private
// half is not in this program.
const P256PublicKey& known_key() {
  static const P256PublicKey key = *p256_public_key_from_pem(
      "-----BEGIN PUBLIC KEY-----\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFECqm45rbI60hpyRdRDwf1qSQ1HP\n"
      "3Uwv/rIRtwZHIUvZM3jWPq8UwGQv+QrUx+RHRTnzA7fpwGqGSFSPg+Qh5g==\n"
      "-----END PUBLIC KEY-----\n");
  return key;
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const auto [manifest, signature] = fuzz::split_at_nul(fuzz::as_text(data, size));

  if (const auto parsed = parse_manifest_signature(signature)) {
    const std::string text = format_manifest_signature(*parsed);
    if (text != std::string(trimmed(signature)) + "\n")
      fuzz::fail("a signature file reads as a signature that is written otherwise", text);
  }
  fuzz::expect_only_errors("manifest_signed_by", [&, &manifest = manifest, &signature = signature] {
    // The manifest of the test vectors is "manifest bytes\n"; its known
    // signatures are not in the corpus.
    if (manifest_signed_by(manifest, signature, known_key()) && manifest != "manifest bytes\n")
      fuzz::fail("a signature nobody here can make was accepted", signature);
  });
  return 0;
}
