#include <openssl/evp.h>

#include "base/error.h"
#include "base/sha256_platform.h"

namespace morvane {

struct PlatformSha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

PlatformSha256::PlatformSha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->ctx);
    throw Error("SHA-256 unavailable (OpenSSL)");
  }
}

PlatformSha256::~PlatformSha256() { EVP_MD_CTX_free(state_->ctx); }

void PlatformSha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

Sha256::Digest PlatformSha256::digest() {
  Sha256::Digest d{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->ctx, d.data(), &length);
  return d;
}

}  // namespace morvane
