#pragma once

#include <cstddef>
#include <memory>

#include "base/sha256.h"

namespace morvane {

// The platform's SHA-256 (sha256_openssl.cpp, sha256_bcrypt.cpp), for
// processors without SHA instructions.
class PlatformSha256 {
 public:
  PlatformSha256();
  ~PlatformSha256();
  PlatformSha256(const PlatformSha256&) = delete;
  PlatformSha256& operator=(const PlatformSha256&) = delete;

  void update(const void* data, std::size_t size);
  Sha256::Digest digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvane
