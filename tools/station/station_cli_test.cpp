#include "tools/station/station_cli.h"
#include "tools/station/run_cli_for_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/text.h"
#include "station/manifest_signature.h"
#include "tests/temp_dir.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

using testing_support::run_cli;
using testing_support::TempDir;

std::string last_line(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(StationCliTest, ManifestGoesToStandardOutput) {
  TempDir tmp;
  tmp.write("game/a.txt", "alpha");
  const auto r = run_cli({"manifest", "--dir", path_to_utf8(tmp / "game"), "--launch-exe=a.txt", "--cache",
                          path_to_utf8(tmp / "cache.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["launch_exe"], "a.txt");
  EXPECT_EQ(doc["files"].size(), 1u);
  EXPECT_EQ(r.err, "morvane-station: 1 files, version " + doc["version_token"].get<std::string>() +
                       ", digests reused 0, computed 1\n");
}

TEST(StationCliTest, MissingFolderFails) {
  TempDir tmp;
  const std::string dir = path_to_utf8(tmp / "nowhere");
  for (const char* command : {"manifest", "serve"}) {
    const auto r = run_cli({command, "--dir", dir});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "morvane-station: build folder '" + dir + "' does not exist\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(StationCliTest, PortInUseFails) {
  TempDir tmp;
  tmp.write("game/a.txt", "alpha");
  PublishedBuild::Options options;
  options.dir = tmp / "game";
  options.cache_file = tmp / "cache.json";
  PublishedBuild build(std::move(options));
  std::ostringstream log;
  StationServer other(build, log);
  other.bind("127.0.0.1", 0);
  const std::string port = std::to_string(other.port());

  const auto r = run_cli({"serve", "--dir", path_to_utf8(tmp / "game"), "--port", port, "--cache",
                          path_to_utf8(tmp / "cache.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.err),
            "morvane-station: cannot listen on 127.0.0.1:" + port + ": Address already in use");
}

// A build and a signing key beside it, as a maker keeps them.
class SigningCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/a.txt", "alpha");
    const SigningKeyPair pair = generate_signing_key();
    key_ = *p256_public_key_from_pem(pair.public_pem);
    private_pem_ = pair.private_pem;
    tmp_.write("keys/manifest-signing.key", private_pem_);
  }

  std::vector<std::string> manifest_args(const std::string& key, const std::string& out) const {
    return {"manifest",
            "--dir",
            path_to_utf8(tmp_ / "game"),
            "--cache",
            path_to_utf8(tmp_ / "cache.json"),
            "--sign-key",
            key,
            "--out",
            out};
  }

  TempDir tmp_;
  P256PublicKey key_{};
  std::string private_pem_;
};

TEST_F(SigningCliTest, ManifestForStaticHostingComesWithItsSignature) {
  const std::string out = path_to_utf8(tmp_ / "manifest.json");
  const auto r = run_cli(manifest_args(path_to_utf8(tmp_ / "keys/manifest-signing.key"), out));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string manifest = read_whole_file(tmp_ / "manifest.json");
  EXPECT_EQ(nlohmann::json::parse(manifest)["files"].size(), 1u);
  EXPECT_TRUE(manifest_signed_by(manifest, read_whole_file(tmp_ / "manifest.json.sig"), key_));

  // Unsigned, --out writes the manifest alone.
  const auto unsigned_run =
      run_cli({"manifest", "--dir", path_to_utf8(tmp_ / "game"), "--cache", path_to_utf8(tmp_ / "cache.json"),
               "--out", path_to_utf8(tmp_ / "plain.json")});
  ASSERT_EQ(unsigned_run.status, 0) << unsigned_run.err;
  EXPECT_EQ(nlohmann::json::parse(read_whole_file(tmp_ / "plain.json"))["files"].size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "plain.json.sig"));
}

std::int64_t seconds_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Signed builds carry what an updater needs against rollback, freezing and
// MD5 collisions; unsigned ones stay as they were.
TEST_F(SigningCliTest, SignedManifestHoldsAGrowingSequenceAndEachFilesSha256) {
  const std::string key = path_to_utf8(tmp_ / "keys/manifest-signing.key");
  const std::filesystem::path sequence_file = tmp_ / "keys/manifest-signing.key.sequence";
  const std::int64_t before = seconds_now();
  ASSERT_EQ(run_cli(manifest_args(key, path_to_utf8(tmp_ / "1.json"))).status, 0);
  const auto first = nlohmann::json::parse(read_whole_file(tmp_ / "1.json"));
  ASSERT_TRUE(first["sequence"].is_number_unsigned());
  const std::uint64_t sequence = first["sequence"];
  EXPECT_GE(sequence, static_cast<std::uint64_t>(before));
  EXPECT_LE(sequence, static_cast<std::uint64_t>(seconds_now()));
  EXPECT_FALSE(first.contains("expires"));
  EXPECT_EQ(first["files"][0]["sha256"], sha256_hex("alpha"));
  EXPECT_EQ(read_whole_file(sequence_file), std::to_string(sequence) + "\n");

  // The same build again, within the same second: still a higher sequence.
  ASSERT_EQ(run_cli(manifest_args(key, path_to_utf8(tmp_ / "2.json"))).status, 0);
  EXPECT_GT(nlohmann::json::parse(read_whole_file(tmp_ / "2.json"))["sequence"].get<std::uint64_t>(),
            sequence);

  // A clock gone back leaves the sequence growing from the one kept.
  tmp_.write("keys/manifest-signing.key.sequence", "99999999999\n");
  ASSERT_EQ(run_cli(manifest_args(key, path_to_utf8(tmp_ / "3.json"))).status, 0);
  EXPECT_EQ(nlohmann::json::parse(read_whole_file(tmp_ / "3.json"))["sequence"], 100000000000u);
  EXPECT_EQ(read_whole_file(sequence_file), "100000000000\n");

  const auto plain = run_cli({"manifest", "--dir", path_to_utf8(tmp_ / "game"), "--cache",
                              path_to_utf8(tmp_ / "cache.json"), "--out", path_to_utf8(tmp_ / "plain.json")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const auto unsigned_doc = nlohmann::json::parse(read_whole_file(tmp_ / "plain.json"));
  EXPECT_FALSE(unsigned_doc.contains("sequence"));
  EXPECT_FALSE(unsigned_doc["files"][0].contains("sha256"));
}

TEST_F(SigningCliTest, ExpiresInWritesTheMomentOfExpiry) {
  auto args = manifest_args(path_to_utf8(tmp_ / "keys/manifest-signing.key"), path_to_utf8(tmp_ / "m.json"));
  args.insert(args.end(), {"--expires-in", "2h"});
  const std::int64_t before = seconds_now();
  const auto r = run_cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto doc = nlohmann::json::parse(read_whole_file(tmp_ / "m.json"));
  ASSERT_TRUE(doc["expires"].is_number_integer());
  EXPECT_GE(doc["expires"].get<std::int64_t>(), before + 7200);
  EXPECT_LE(doc["expires"].get<std::int64_t>(), seconds_now() + 7200);
  EXPECT_TRUE(
      manifest_signed_by(read_whole_file(tmp_ / "m.json"), read_whole_file(tmp_ / "m.json.sig"), key_));
}

// Deleting or fixing it is the maker's call: guessing could let the next
// build go out with a lower sequence than one already published.
TEST_F(SigningCliTest, SequenceFileThatHoldsNoSequenceIsRefused) {
  tmp_.write("keys/manifest-signing.key.sequence", "twelve\n");
  const auto r = run_cli(
      manifest_args(path_to_utf8(tmp_ / "keys/manifest-signing.key"), path_to_utf8(tmp_ / "manifest.json")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("morvane-station: the sequence file '" +
                 path_to_utf8(tmp_ / "keys/manifest-signing.key.sequence") + "' does not hold a sequence"),
      std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "manifest.json"));
}

// The station would serve the key to anyone, and so would a static host.
TEST_F(SigningCliTest, KeyInsideTheBuildIsRefused) {
  const auto inside = tmp_.write("game/keys/manifest-signing.key", private_pem_);
  const std::string message = "morvane-station: the signing key '" + path_to_utf8(inside) +
                              "' lies inside the build folder '" + path_to_utf8(tmp_ / "game") +
                              "', which is published; move it out\n";
  const auto r = run_cli(manifest_args(path_to_utf8(inside), path_to_utf8(tmp_ / "manifest.json")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, message);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "manifest.json"));

  const auto served =
      run_cli({"serve", "--dir", path_to_utf8(tmp_ / "game"), "--cache", path_to_utf8(tmp_ / "cache.json"),
               "--port", "0", "--sign-key", path_to_utf8(inside)});
  EXPECT_EQ(served.status, 1);
  EXPECT_EQ(served.err, message);
}

TEST_F(SigningCliTest, KeyThatCannotSignIsRefused) {
  const auto p384 = tmp_.write("p384.key",
                               "-----BEGIN PRIVATE KEY-----\n"
                               "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDB3pd+0JeU9rIrv0zva\n"
                               "pp1I5cvpCTLa96h02hyXadCgBpzv75NZmcIObzEu9WG0BPqhZANiAATvHojvjnTg\n"
                               "CxTQxIghWQVk2Ftin5nVzVXjaN8dNl+rUB2BrIf8+tjUN0ybsx2jNY2S+jkjVHPw\n"
                               "Q9ViN8OTaJFeCc/UEaWMJJEOvBTpRUkygElKhcnt9JVD3s67OvGlc84=\n"
                               "-----END PRIVATE KEY-----\n");
  const auto pub = tmp_.write("manifest-signing.pub", generate_signing_key().public_pem);
  const struct {
    std::filesystem::path key;
    std::string message_start;
  } cases[] = {
      {p384, "morvane-station: the signing key '" + path_to_utf8(p384) +
                 "' is not a P-256 key (morvane-station keygen writes one)\n"},
      {pub, "morvane-station: the signing key '" + path_to_utf8(pub) +
                "' is not an unencrypted private key in PEM (morvane-station keygen writes one): "},
      {tmp_ / "missing.key", "morvane-station: "},
  };
  for (const auto& c : cases) {
    const auto r = run_cli(manifest_args(path_to_utf8(c.key), path_to_utf8(tmp_ / "manifest.json")));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, c.message_start.size()), c.message_start);
    EXPECT_FALSE(std::filesystem::exists(tmp_ / "manifest.json"));
  }
}

TEST(StationCliTest, UsageErrorsShowTheUsage) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"serve", "--dir", "x", "--verbose"}, "unknown option '--verbose' for serve"},
      {{"manifest", "--dir", "x", "--port", "1"}, "unknown option '--port' for manifest"},
      {{"serve"}, "--dir is required"},
      {{"serve", "--dir"}, "option '--dir' needs a value"},
      {{"serve", "--dir", "x", "--port", "http"}, "--port must be a number from 0 to 65535, not 'http'"},
      {{"serve", "--dir", "x", "--port", "70000"}, "--port must be a number from 0 to 65535, not '70000'"},
      {{"serve", "--dir", "x", "--workers-per-client", "0"},
       "--workers-per-client must be a number from 1 to 64, not '0'"},
      {{"serve", "--dir", "x", "--workers-per-client", "65"},
       "--workers-per-client must be a number from 1 to 64, not '65'"},
      {{"manifest", "--dir", "x", "--workers-per-client", "8"},
       "unknown option '--workers-per-client' for manifest"},
      {{"publish"}, "unknown command 'publish'"},
      {{"serve", "game"}, "unexpected argument 'game'"},
      {{"manifest", "--dir", "x", "--sign-key", "k"},
       "--sign-key needs --out: the signature is written to PATH.sig"},
      {{"serve", "--dir", "x", "--out", "m.json"}, "unknown option '--out' for serve"},
      {{"manifest", "--dir", "x", "--out", "m.json", "--expires-in", "30d"},
       "--expires-in needs --sign-key: only a signed manifest's expiry is checked"},
      {{"serve", "--dir", "x", "--sign-key", "k", "--expires-in", "30"},
       "--expires-in must be a whole number followed by s, m, h or d (e.g. 30d), from 1s to 3650d, not '30'"},
      {{"serve", "--dir", "x", "--sign-key", "k", "--expires-in", "0d"},
       "--expires-in must be a whole number followed by s, m, h or d (e.g. 30d), from 1s to 3650d, not '0d'"},
      {{"serve", "--dir", "x", "--sign-key", "k", "--expires-in", "2w"},
       "--expires-in must be a whole number followed by s, m, h or d (e.g. 30d), from 1s to 3650d, not '2w'"},
      {{"serve", "--dir", "x", "--sign-key", "k", "--expires-in", "-1d"},
       "--expires-in must be a whole number followed by s, m, h or d (e.g. 30d), from 1s to 3650d, not "
       "'-1d'"},
      {{"serve", "--dir", "x", "--sign-key", "k", "--expires-in", "3651d"},
       "--expires-in must be a whole number followed by s, m, h or d (e.g. 30d), from 1s to 3650d, not "
       "'3651d'"},
      {{"keygen"}, "--out is required"},
      {{"keygen", "--out", "keys", "--force=yes"}, "option '--force' takes no value"},
      {{"keygen", "--out", "keys", "--dir", "x"}, "unknown option '--dir' for keygen"},
  };
  for (const auto& c : cases) {
    const auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "morvane-station: " + c.message);
    EXPECT_NE(r.err.find("usage:\n  morvane-station serve --dir DIR"), std::string::npos);
  }
}

}  // namespace
}  // namespace morvane
