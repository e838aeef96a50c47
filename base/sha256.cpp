#include "base/sha256.h"

#include "base/text.h"

namespace morvane {

std::string Sha256::hex_digest() {
  const Digest d = digest();
  return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

Sha256::Digest sha256(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.digest();
}

std::string sha256_hex(std::string_view data) {
  Sha256 sha;
  sha.update(data);
  return sha.hex_digest();
}

}  // namespace morvane
