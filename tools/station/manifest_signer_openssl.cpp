#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <vector>

#include "base/ecdsa_p256_openssl.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/text.h"
#include "station/manifest_signature.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/quoted.h"

namespace morvane {
namespace {

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

// OpenSSL's reason for the last failure, for messages; clears its queue.
std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  char text[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return text;
}

bool is_p256(EVP_PKEY* key) {
  char group[64] = "";
  std::size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::string(group) == "prime256v1";
}

std::string to_pem(EVP_PKEY* key, bool private_half) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  const int ok = private_half
                     ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                     : PEM_write_bio_PUBKEY(bio.get(), key);
  if (!bio || ok != 1) throw Error("cannot write the key as PEM: " + openssl_reason());
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

struct ManifestSigner::Key {
  OpenSslKey pkey;
};

SigningKeyPair generate_signing_key() {
  OpenSslKey key(EVP_EC_gen("P-256"));
  if (!key) throw Error("cannot make a P-256 key: " + openssl_reason());
  return {to_pem(key.get(), true), to_pem(key.get(), false)};
}

ManifestSigner::ManifestSigner(std::unique_ptr<Key> key) : key_(std::move(key)) {}
ManifestSigner::~ManifestSigner() = default;
ManifestSigner::ManifestSigner(ManifestSigner&&) noexcept = default;
ManifestSigner& ManifestSigner::operator=(ManifestSigner&&) noexcept = default;

ManifestSigner ManifestSigner::load(const std::filesystem::path& file) {
  const std::string text = read_whole_file(file);
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  // No passphrase callback: an encrypted key fails here instead of asking.
  OpenSslKey pkey(bio ? PEM_read_bio_PrivateKey(
                            bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                      : nullptr);
  if (!pkey) {
    throw Error(
        "the signing key " + quoted(file) +
        " is not an unencrypted private key in PEM (morvane-station keygen writes one): " + openssl_reason());
  }
  if (!is_p256(pkey.get()))
    throw Error("the signing key " + quoted(file) +
                " is not a P-256 key (morvane-station keygen writes one)");
  auto key = std::make_unique<Key>();
  key->pkey = std::move(pkey);
  return ManifestSigner(std::move(key));
}

std::string ManifestSigner::sign(std::string_view manifest) const {
  OpenSslDigestContext ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(manifest.data()),
                     manifest.size()) != 1)
    throw Error("cannot sign the manifest: " + openssl_reason());
  std::vector<unsigned char> der(size);
  if (EVP_DigestSign(ctx.get(), der.data(), &size, reinterpret_cast<const unsigned char*>(manifest.data()),
                     manifest.size()) != 1)
    throw Error("cannot sign the manifest: " + openssl_reason());
  return format_manifest_signature(
      p256_signature_from_der(std::string_view(reinterpret_cast<const char*>(der.data()), size)));
}

P256PublicKey ManifestSigner::public_key() const {
  const std::optional<P256PublicKey> key = p256_public_key_from_pem(to_pem(key_->pkey.get(), false));
  if (!key) throw Error("the signing key has no P-256 public key");
  return *key;
}

}  // namespace morvane
