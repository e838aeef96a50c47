#include "base/hash_bcrypt.h"
#include "base/sha256_platform.h"

namespace morvane {
namespace {

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE h = open_bcrypt_provider(BCRYPT_SHA256_ALGORITHM);
  return h;
}

}  // namespace

struct PlatformSha256::State {
  BcryptHash hash{sha256_provider(), "SHA-256"};
};

PlatformSha256::PlatformSha256() : state_(std::make_unique<State>()) {}

PlatformSha256::~PlatformSha256() = default;

void PlatformSha256::update(const void* data, std::size_t size) { state_->hash.update(data, size); }

Sha256::Digest PlatformSha256::digest() {
  Sha256::Digest d{};
  state_->hash.finish(d.data(), d.size());
  return d;
}

}  // namespace morvane
