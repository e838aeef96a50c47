#include "base/hash_bcrypt.h"
#include "base/md5.h"
#include "base/text.h"

namespace morvane {
namespace {

BCRYPT_ALG_HANDLE md5_provider() {
  static const BCRYPT_ALG_HANDLE h = open_bcrypt_provider(BCRYPT_MD5_ALGORITHM);
  return h;
}

}  // namespace

struct Md5::State {
  BcryptHash hash{md5_provider(), "MD5"};
};

Md5::Md5() : state_(std::make_unique<State>()) {}

Md5::~Md5() = default;

void Md5::update(const void* data, std::size_t size) { state_->hash.update(data, size); }

std::string Md5::hex_digest() {
  unsigned char digest[16];
  state_->hash.finish(digest, sizeof digest);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace morvane
