#include "base/ecdsa_p256_openssl.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/text.h"

namespace morvane {
namespace {

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string hex_of(const P256Signature& s) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// OpenSSL writes r and s as DER integers: as short as their value, with a
// zero byte in front when the top bit is set. Ours are 32 bytes each.
TEST(P256SignatureFromDer, PadsROnTheLeftToItsFullWidth) {
  const struct {
    const char* der;
    std::string raw;
  } cases[] = {
      {"3006020101020102", std::string(62, '0') + "01" + std::string(62, '0') + "02"},
      {"3045022000f966cf0dc7815368daa2f538a25f79dd8625c1e666a3543fb2305d222534de022100b2f0d94be3f8a117f7beffa"
       "e9"
       "25ca952650695b49e779c14227b7d23dcc70241",
       "00f966cf0dc7815368daa2f538a25f79dd8625c1e666a3543fb2305d222534de"
       "b2f0d94be3f8a117f7beffae925ca952650695b49e779c14227b7d23dcc70241"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(p256_signature_from_der(from_hex(c.der))), c.raw) << c.der;
}

// Back to DER, as verification hands it to OpenSSL: the shortest integers,
// so that the value OpenSSL wrote is the one it reads.
TEST(P256SignatureToDer, GivesBackTheDerOpenSslWrote) {
  for (const char* der : {"3006020101020102",
                          "3045022000f966cf0dc7815368daa2f538a25f79dd8625c1e666a3543fb2305d222534de022100b2f0"
                          "d94be3f8a117f7beffae9"
                          "25ca952650695b49e779c14227b7d23dcc70241"}) {
    const std::string bytes = from_hex(der);
    EXPECT_EQ(to_hex(p256_signature_to_der(p256_signature_from_der(bytes))), der);
  }
}

TEST(P256SignatureFromDer, RefusesWhatIsNoP256Signature) {
  // r of 33 significant bytes, a cut sequence, nothing.
  for (const std::string& der :
       {"3026022101" + std::string(64, '1') + "020101", std::string("30060201010201"), std::string()})
    EXPECT_THROW(p256_signature_from_der(from_hex(der)), Error) << der;
}

}  // namespace
}  // namespace morvane
