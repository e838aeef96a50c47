#include <windows.h>

#include <bcrypt.h>

#include <cstring>

#include "base/ecdsa_p256.h"
#include "base/error.h"
#include "base/hash_bcrypt.h"
#include "base/sha256.h"

namespace morvane {
namespace {

BCRYPT_ALG_HANDLE ecdsa_provider() {
  static const BCRYPT_ALG_HANDLE h = open_bcrypt_provider(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!h) throw Error("ECDSA P-256 unavailable (BCrypt)");
  return h;
}

}  // namespace

bool ecdsa_p256_sha256_verify(const P256PublicKey& key, std::string_view message,
                              const P256Signature& signature) {
  Sha256::Digest digest = sha256(message);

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
  const NTSTATUS status = BCryptVerifySignature(handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                const_cast<PUCHAR>(signature.data()), 64, 0);
  BCryptDestroyKey(handle);
  return status == 0;
}

}  // namespace morvane
