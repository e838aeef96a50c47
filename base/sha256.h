#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

// An incremental SHA-256 digest (OpenSSL natively, BCrypt on Windows).
class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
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
  struct State;
  std::unique_ptr<State> state_;
};

Sha256::Digest sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

}  // namespace morvane
