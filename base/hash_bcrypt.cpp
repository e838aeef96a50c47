#include "base/hash_bcrypt.h"

#include <map>
#include <mutex>
#include <string>

#include "base/error.h"

namespace morvane {
namespace {

// One provider per algorithm for the whole process: opening one is slow.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  static std::mutex mutex;
  static std::map<std::wstring, BCRYPT_ALG_HANDLE> opened;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = opened.find(algorithm);
  if (it == opened.end()) {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0) != 0) h = nullptr;
    it = opened.emplace(algorithm, h).first;
  }
  return it->second;
}

}  // namespace

BcryptHash::BcryptHash(const wchar_t* algorithm, const char* name) {
  const BCRYPT_ALG_HANDLE p = provider(algorithm);
  if (!p || BCryptCreateHash(p, &hash_, nullptr, 0, nullptr, 0, 0) != 0)
    throw Error(std::string(name) + " unavailable (BCrypt)");
}

BcryptHash::~BcryptHash() {
  if (hash_) BCryptDestroyHash(hash_);
}

void BcryptHash::update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    BCryptHashData(hash_, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    size -= chunk;
  }
}

void BcryptHash::finish(unsigned char* out, std::size_t size) {
  BCryptFinishHash(hash_, out, static_cast<ULONG>(size), 0);
}

}  // namespace morvane
