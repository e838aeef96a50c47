#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

class PlatformSha256;

// An incremental SHA-256 digest: with the processor's SHA instructions where
// it has them, otherwise the platform's (OpenSSL natively, BCrypt on
// Windows).
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;
  enum class Engine {
    kFastest,
    kPlatform,  // the platform's own, whatever the processor has
  };

  explicit Sha256(Engine engine = Engine::kFastest);
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The 32 bytes of the digest. Ends the digest.
  Digest digest();
  // 64 lowercase hexadecimal digits. Ends the digest.
  std::string hex_digest();

 private:
  std::unique_ptr<PlatformSha256> platform_;  // when it is the one used
  std::uint32_t state_[8];
  unsigned char pending_[64];  // the start of a block not yet run through
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;  // bytes in all
};

Sha256::Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace morvane
