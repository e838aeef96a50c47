#include "base/ecdsa_p256.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace morvane {
namespace {

// A key pair made once with `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256` and signatures made with `openssl dgst -sha256
// -sign` (DER, written here as r then s).
const std::string kPublicPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFECqm45rbI60hpyRdRDwf1qSQ1HP\n"
    "3Uwv/rIRtwZHIUvZM3jWPq8UwGQv+QrUx+RHRTnzA7fpwGqGSFSPg+Qh5g==\n"
    "-----END PUBLIC KEY-----\n";
const char* const kPoint =
    "1440aa9b8e6b6c8eb4869c917510f07f5a924351cfdd4c2ffeb211b70647214b"
    "d93378d63eaf14c0642ff90ad4c7e4474539f303b7e9c06a8648548f83e421e6";
// Another P-256 key.
const char* const kOtherPoint =
    "e958997eb0960ff8cee59dccf34c77d0e3c78d5b9ed4420bc8bd0f7a33ee2c27"
    "8219e9ec7fbede6934aa080b5be9a93dbbb898938fbf1011bc05bf81c3c109c2";
const std::string kMessage = "manifest bytes\n";
const char* const kSignature =
    "1df84a9786a36468111f3f50adff5e706d8f2f2a4d31d292d991d664c9009984"
    "d604fe43afa25231f7eafc4b498cf58a8448282fa63ca8fb7f56458dc5b1da2b";
// Its r is shorter than 32 bytes, so a leading zero byte pads it.
const char* const kShortRSignature =
    "00f966cf0dc7815368daa2f538a25f79dd8625c1e666a3543fb2305d222534de"
    "b2f0d94be3f8a117f7beffae925ca952650695b49e779c14227b7d23dcc70241";

std::array<unsigned char, 64> from_hex(const std::string& hex) {
  std::array<unsigned char, 64> out{};
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

TEST(P256PublicKeyFromPem, TakesThePointOfAP256Key) {
  const std::string one_line =
      "-----BEGIN PUBLIC KEY-----\r\n"
      "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFECqm45rbI60hpyRdRDwf1qSQ1HP3Uwv/"
      "rIRtwZHIUvZM3jWPq8UwGQv+QrUx+RHRTnzA7"
      "fpwGqGSFSPg+Qh5g==\r\n"
      "-----END PUBLIC KEY-----\r\n";
  for (const std::string& pem : {kPublicPem, one_line, "text before\n" + kPublicPem}) {
    EXPECT_EQ(p256_public_key_from_pem(pem), from_hex(kPoint)) << pem;
  }
}

TEST(P256PublicKeyFromPem, RefusesEveryOtherKeyAndText) {
  const struct {
    const char* what;
    std::string pem;
  } cases[] = {
      {"P-384",
       "-----BEGIN PUBLIC KEY-----\n"
       "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE7x6I74504AsU0MSIIVkFZNhbYp+Z1c1V\n"
       "42jfHTZfq1AdgayH/PrY1DdMm7MdozWNkvo5I1Rz8EPVYjfDk2iRXgnP1BGljCSR\n"
       "DrwU6UVJMoBJSoXJ7fSVQ97OuzrxpXPO\n"
       "-----END PUBLIC KEY-----\n"},
      {"compressed point",
       "-----BEGIN PUBLIC KEY-----\n"
       "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACFECqm45rbI60hpyRdRDwf1qSQ1HP\n"
       "3Uwv/rIRtwZHIUs=\n"
       "-----END PUBLIC KEY-----\n"},
      {"RSA",
       "-----BEGIN PUBLIC KEY-----\n"
       "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC9CMGK7AD5sn1PWf8urWYuIlOc\n"
       "4orzH0uv7MQCyHQz7bME6BqMZCqGSJOHIEGFjy77oTcKcaqF+zQiLID6G4BL/LVs\n"
       "14FuhgZdnVEVg+YEusB4VPHRYEmMsHXoG+uQjGlPcj20zS78dsA9EoZdUJc1W9Xj\n"
       "DRLIEsehncqfT1286QIDAQAB\n"
       "-----END PUBLIC KEY-----\n"},
      {"a private key's block",
       "-----BEGIN PRIVATE KEY-----\n"
       "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEFECqm45rbI60hpyRdRDwf1qSQ1HP\n"
       "3Uwv/rIRtwZHIUvZM3jWPq8UwGQv+QrUx+RHRTnzA7fpwGqGSFSPg+Qh5g==\n"
       "-----END PRIVATE KEY-----\n"},
      {"no end line", kPublicPem.substr(0, kPublicPem.find("-----END"))},
      {"one character lost", kPublicPem.substr(0, 40) + kPublicPem.substr(41)},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(p256_public_key_from_pem(c.pem), std::nullopt) << c.what;
}

TEST(EcdsaP256Verify, AcceptsOnlyTheKeysSignatureOfTheseBytes) {
  P256Signature flipped = from_hex(kSignature);
  flipped[40] ^= 0x01;
  P256Signature zero{};
  P256Signature too_large;
  too_large.fill(0xFF);  // r and s beyond the order of the curve
  P256PublicKey off_curve{};
  off_curve[31] = 1;
  off_curve[63] = 1;
  std::string changed = kMessage;
  changed[0] = 'M';

  const struct {
    const char* what;
    P256PublicKey key;
    std::string message;
    P256Signature signature;
    bool verifies;
  } cases[] = {
      {"signature", from_hex(kPoint), kMessage, from_hex(kSignature), true},
      {"signature with a short r", from_hex(kPoint), kMessage, from_hex(kShortRSignature), true},
      {"a byte of the message changed", from_hex(kPoint), changed, from_hex(kSignature), false},
      {"a bit of the signature changed", from_hex(kPoint), kMessage, flipped, false},
      {"another key", from_hex(kOtherPoint), kMessage, from_hex(kSignature), false},
      {"r and s zero", from_hex(kPoint), kMessage, zero, false},
      {"r and s too large", from_hex(kPoint), kMessage, too_large, false},
      {"a point not on the curve", off_curve, kMessage, from_hex(kSignature), false},
      {"the empty message", from_hex(kPoint), "", from_hex(kSignature), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ecdsa_p256_sha256_verify(c.key, c.message, c.signature), c.verifies) << c.what;
}

}  // namespace
}  // namespace morvane
