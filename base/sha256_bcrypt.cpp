#include <windows.h>

#include <bcrypt.h>

#include "base/error.h"
#include "base/sha256.h"

namespace morvane {
namespace {

// One algorithm provider for the whole process: opening it is slow.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  if (!provider) throw Error("SHA-256 unavailable (BCrypt)");
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw Error("SHA-256 unavailable (BCrypt)");
}

Sha256::~Sha256() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

Sha256::Digest Sha256::digest() {
  Digest d{};
  BCryptFinishHash(state_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  return d;
}

}  // namespace morvane
