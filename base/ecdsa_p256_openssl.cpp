#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/ecdsa_p256.h"
#include "base/error.h"

namespace morvane {
namespace {

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeSignature {
  void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct FreeContext {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Nothing for a point that is not on the curve.
std::unique_ptr<EVP_PKEY, FreeKey> import_key(const P256PublicKey& key) {
  std::vector<unsigned char> der(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix));
  der.insert(der.end(), key.begin(), key.end());
  const unsigned char* p = der.data();
  return std::unique_ptr<EVP_PKEY, FreeKey>(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

// OpenSSL takes the signature as DER; ours is r and s side by side.
std::vector<unsigned char> der_signature(const P256Signature& signature) {
  std::unique_ptr<ECDSA_SIG, FreeSignature> sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    throw Error("ECDSA unavailable (OpenSSL)");
  }
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  std::vector<unsigned char> der(static_cast<std::size_t>(std::max(size, 0)));
  unsigned char* p = der.data();
  if (size <= 0 || i2d_ECDSA_SIG(sig.get(), &p) != size) throw Error("ECDSA unavailable (OpenSSL)");
  return der;
}

}  // namespace

bool ecdsa_p256_sha256_verify(const P256PublicKey& key, std::string_view message,
                              const P256Signature& signature) {
  const auto pkey = import_key(key);
  if (!pkey) {
    ERR_clear_error();
    return false;
  }
  const std::vector<unsigned char> der = der_signature(signature);
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1)
    throw Error("ECDSA unavailable (OpenSSL)");
  // 1: good; 0: not this key's signature of these bytes; anything else is a
  // malformed signature (r or s zero or too large), which is no better.
  const bool good =
      EVP_DigestVerify(ctx.get(), der.data(), der.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A failed check leaves its reasons queued on this thread, where the TLS
  // code of a later request would find them.
  ERR_clear_error();
  return good;
}

}  // namespace morvane
