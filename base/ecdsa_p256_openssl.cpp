#include "base/ecdsa_p256_openssl.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <algorithm>
#include <vector>

#include "base/error.h"

namespace morvane {
namespace {

// Nothing for a point that is not on the curve.
OpenSslKey import_key(const P256PublicKey& key) {
  std::vector<unsigned char> der(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix));
  der.insert(der.end(), key.begin(), key.end());
  const unsigned char* p = der.data();
  return OpenSslKey(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
}

}  // namespace

std::string p256_signature_to_der(const P256Signature& signature) {
  OpenSslEcdsaSignature sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    throw Error("ECDSA unavailable (OpenSSL)");
  }
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  std::string der(static_cast<std::size_t>(std::max(size, 0)), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  if (size <= 0 || i2d_ECDSA_SIG(sig.get(), &p) != size) throw Error("ECDSA unavailable (OpenSSL)");
  return der;
}

P256Signature p256_signature_from_der(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  OpenSslEcdsaSignature sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  P256Signature raw{};
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32) {
    ERR_clear_error();
    throw Error("not a P-256 ECDSA signature");
  }
  return raw;
}

bool ecdsa_p256_sha256_verify(const P256PublicKey& key, std::string_view message,
                              const P256Signature& signature) {
  const OpenSslKey pkey = import_key(key);
  if (!pkey) {
    ERR_clear_error();
    return false;
  }
  const std::string der = p256_signature_to_der(signature);
  OpenSslDigestContext ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1)
    throw Error("ECDSA unavailable (OpenSSL)");
  // 1: good; 0: not this key's signature of these bytes; anything else is a
  // malformed signature (r or s zero or too large), which is no better.
  const bool good =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  // A failed check leaves its reasons queued on this thread, where the TLS
  // code of a later request would find them.
  ERR_clear_error();
  return good;
}

}  // namespace morvane
