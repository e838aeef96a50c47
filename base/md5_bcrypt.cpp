#include <windows.h>

#include <bcrypt.h>

#include "base/error.h"
#include "base/md5.h"
#include "base/text.h"

namespace morvane {
namespace {

// One algorithm provider for the whole process: opening it is slow.
BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) return BCRYPT_ALG_HANDLE{};
    return h;
  }();
  if (!provider) throw Error("MD5 unavailable (BCrypt)");
  return provider;
}

}  // namespace

struct Md5::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (BCryptCreateHash(md5_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw Error("MD5 unavailable (BCrypt)");
}

Md5::~Md5() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Md5::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

std::string Md5::hex_digest() {
  unsigned char digest[16];
  BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace morvane
