#include <windows.h>

#include <bcrypt.h>

#include <cstring>

#include "base/ecdsa_p256.h"
#include "base/error.h"

namespace morvane {
namespace {

// One provider of each for the whole process: opening one is slow.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0) != 0) return nullptr;
  return h;
}

BCRYPT_ALG_HANDLE ecdsa_provider() {
  static const BCRYPT_ALG_HANDLE h = provider(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!h) throw Error("ECDSA P-256 unavailable (BCrypt)");
  return h;
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE h = provider(BCRYPT_SHA256_ALGORITHM);
  if (!h) throw Error("SHA-256 unavailable (BCrypt)");
  return h;
}

void sha256(std::string_view message, unsigned char (&digest)[32]) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw Error("SHA-256 unavailable (BCrypt)");
  bool ok = true;
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  std::size_t size = message.size();
  while (ok && size > 0) {
    const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    ok = BCryptHashData(hash, const_cast<PUCHAR>(bytes), chunk, 0) == 0;
    bytes += chunk;
    size -= chunk;
  }
  ok = ok && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  BCryptDestroyHash(hash);
  if (!ok) throw Error("SHA-256 failed (BCrypt)");
}

}  // namespace

bool ecdsa_p256_sha256_verify(const P256PublicKey& key, std::string_view message,
                              const P256Signature& signature) {
  unsigned char digest[32];
  sha256(message, digest);

  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, key.data(), key.size());
  BCRYPT_KEY_HANDLE handle = nullptr;
  // Import refuses a point that is not on the curve.
  if (BCryptImportKeyPair(ecdsa_provider(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob, sizeof blob, 0) !=
      0)
    return false;
  // Any failure counts as not verified: a malformed signature (r or s zero
  // or too large) is no better than a wrong one.
  const NTSTATUS status = BCryptVerifySignature(handle, nullptr, digest, sizeof digest,
                                                const_cast<PUCHAR>(signature.data()), 64, 0);
  BCryptDestroyKey(handle);
  return status == 0;
}

}  // namespace morvane
