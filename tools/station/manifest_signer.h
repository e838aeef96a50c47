#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/ecdsa_p256.h"

namespace morvane {

// A new P-256 key pair as PEM texts: the private key (PKCS #8, unencrypted:
// the station signs unattended) and the public key (SubjectPublicKeyInfo,
// what the updater is built with).
struct SigningKeyPair {
  std::string private_pem;
  std::string public_pem;
};
SigningKeyPair generate_signing_key();

// The maker's private key, signing manifests as the updater checks them
// (station/manifest_signature.h).
class ManifestSigner {
 public:
  // Throws Error when the file cannot be read or holds no unencrypted
  // P-256 private key in PEM.
  static ManifestSigner load(const std::filesystem::path& file);
  ~ManifestSigner();
  ManifestSigner(ManifestSigner&&) noexcept;
  ManifestSigner& operator=(ManifestSigner&&) noexcept;

  // The signature file of exactly these bytes.
  std::string sign(std::string_view manifest) const;
  P256PublicKey public_key() const;

 private:
  struct Key;
  explicit ManifestSigner(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

}  // namespace morvane
