#include "base/ecdsa_p256.h"

#include <algorithm>
#include <string>

#include "base/base64.h"

namespace morvane {

std::optional<P256PublicKey> p256_public_key_from_pem(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  const std::size_t begin = pem.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t body = begin + kBegin.size();
  const std::size_t end = pem.find(kEnd, body);
  if (end == std::string_view::npos) return std::nullopt;

  // The base64 lines, whatever their length and line ends.
  std::string text;
  for (const char c : pem.substr(body, end - body)) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    text += c;
  }
  const std::optional<std::string> der = base64_decode(text);
  if (!der || der->size() != sizeof kP256SpkiPrefix + 64 ||
      !std::equal(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), der->begin(),
                  [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
    return std::nullopt;
  P256PublicKey key;
  std::copy(der->begin() + sizeof kP256SpkiPrefix, der->end(), key.begin());
  return key;
}

}  // namespace morvane
