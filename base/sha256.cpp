#include "base/sha256.h"

#include <algorithm>
#include <cstring>

#include "base/sha256_ni.h"
#include "base/sha256_platform.h"
#include "base/text.h"

namespace morvane {

Sha256::Sha256(Engine engine)
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {
  if (engine == Engine::kPlatform || !sha256_ni_available()) platform_ = std::make_unique<PlatformSha256>();
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
  if (platform_) return platform_->update(data, size);
  const auto* bytes = static_cast<const unsigned char*>(data);
  length_ += size;
  if (pending_size_ > 0) {
    const std::size_t take = std::min(size, sizeof pending_ - pending_size_);
    std::memcpy(pending_ + pending_size_, bytes, take);
    pending_size_ += take;
    bytes += take;
    size -= take;
    if (pending_size_ < sizeof pending_) return;
    sha256_ni_blocks(state_, pending_, 1);
    pending_size_ = 0;
  }
  sha256_ni_blocks(state_, bytes, size / 64);
  bytes += size / 64 * 64;
  size %= 64;
  std::memcpy(pending_, bytes, size);
  pending_size_ = size;
}

Sha256::Digest Sha256::digest() {
  if (platform_) return platform_->digest();
  // A one bit, zeros up to 8 bytes short of a block's end, the length in
  // bits big-endian.
  const std::uint64_t bits = length_ * 8;
  unsigned char tail[128] = {0x80};
  const std::size_t pad = (pending_size_ < 56 ? 56 : 120) - pending_size_;
  for (int i = 0; i < 8; ++i) tail[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update(tail, pad + 8);
  Digest d;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) d[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
  return d;
}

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
