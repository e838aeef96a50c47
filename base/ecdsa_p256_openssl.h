#pragma once

#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/ecdsa_p256.h"

namespace morvane {

// Owners of OpenSSL objects, each freed by OpenSSL's own function.
template <auto Free>
struct OpenSslFree {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
using OpenSslKey = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using OpenSslDigestContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree<EVP_MD_CTX_free>>;
using OpenSslEcdsaSignature = std::unique_ptr<ECDSA_SIG, OpenSslFree<ECDSA_SIG_free>>;

// OpenSSL signs and verifies ECDSA signatures as DER ECDSA-Sig-Values; ours
// are r and s side by side, 32 bytes each.

// Throws Error only when OpenSSL cannot build the value at all.
std::string p256_signature_to_der(const P256Signature& signature);

// Each of r and s padded to 32 bytes; throws Error when `der` is not one
// ECDSA-Sig-Value whose r and s fit P-256.
P256Signature p256_signature_from_der(std::string_view der);

}  // namespace morvane
