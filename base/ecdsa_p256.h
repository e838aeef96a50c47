#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace morvane {

// A public key of the curve P-256: its point's X and Y, 32 bytes each,
// big-endian.
using P256PublicKey = std::array<unsigned char, 64>;
// An ECDSA signature on P-256: r then s, 32 bytes each, big-endian.
using P256Signature = std::array<unsigned char, 64>;

// The key of a PEM "PUBLIC KEY" block (a SubjectPublicKeyInfo) that holds a
// P-256 key as an uncompressed point; nothing for any other text or key.
// Whether the point lies on the curve is left to verification.
std::optional<P256PublicKey> p256_public_key_from_pem(std::string_view pem);

// Whether `signature` is an ECDSA signature of the SHA-256 digest of
// `message` made with the private half of `key`; never for a key whose point
// is not on the curve. Throws Error only when the platform cannot verify at
// all (OpenSSL natively, BCrypt on Windows).
bool ecdsa_p256_sha256_verify(const P256PublicKey& key, std::string_view message,
                              const P256Signature& signature);

// The DER SubjectPublicKeyInfo of a P-256 key is this fixed prefix, then the
// uncompressed point's X and Y.
inline constexpr unsigned char kP256SpkiPrefix[27] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                                      0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                      0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

}  // namespace morvane
