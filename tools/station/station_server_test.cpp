#include "tools/station/station_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "base/md5.h"
#include "base/text.h"
#include "station/address.h"
#include "station/manifest_signature.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// A station on a free loopback port, serving a small build whose digest cache
// lies inside the folder (so that it must be kept from players).
class StationServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/a.txt", "alpha");
    tmp_.write("game/Content/Paks/中文 1.pak", "pak bytes");
    tmp_.write("secret.txt", "not for players");
    fs::create_symlink(tmp_ / "secret.txt", tmp_ / "game/out.txt");
    PublishedBuild::Options options;
    options.dir = tmp_ / "game";
    options.cache_file = tmp_ / "game/cache.json";
    build_ = std::make_unique<PublishedBuild>(std::move(options));
    build_->manifest();  // writes the cache file
    server_ = std::make_unique<StationServer>(*build_, log_);
    if (signer_) server_->sign_manifests(std::move(*signer_));
    server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->serve(); });
  }

  void TearDown() override { stop(); }

  // Ends the server and its workers, after which the log can be read.
  void stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

  // One request on its own connection, as the updater makes them.
  httplib::Result get(const std::string& target, const std::string& method = "GET") {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_url_encode(false);
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    const httplib::Headers headers = {{"User-Agent", "MorvaneUpdater/2.1"}};
    if (method == "HEAD") return client.Head(target, headers);
    if (method == "POST") return client.Post(target, headers, "", "text/plain");
    return client.Get(target, headers);
  }

  TempDir tmp_;
  std::ostringstream log_;
  std::optional<ManifestSigner> signer_;  // set before SetUp to sign
  std::unique_ptr<PublishedBuild> build_;
  std::unique_ptr<StationServer> server_;
  std::thread thread_;
};

TEST_F(StationServerTest, ServesTheManifest) {
  const auto res = get("/web/game_client/manifest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  const auto doc = nlohmann::json::parse(res->body);
  EXPECT_EQ(doc["ok"], true);
  // The counts of the scan that found this build (before serving began).
  EXPECT_EQ(doc["md5_reused"], 0);
  EXPECT_EQ(doc["md5_recomputed"], 2);
  EXPECT_EQ(doc["version_token"], build_->manifest().version_token);
  ASSERT_EQ(doc["files"].size(), 2u);
  EXPECT_EQ(doc["files"][1], (nlohmann::json{{"path", "a.txt"}, {"md5", md5_hex("alpha")}, {"size", 5}}));
}

TEST_F(StationServerTest, ReportsABuildItCannotPublish) {
  tmp_.write("game/manifest.json", "{}");
  const auto res = get("/web/game_client/manifest.json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  const std::string message =
      "the build folder holds a file named manifest.json, whose address the manifest itself takes; move or "
      "rename it: '" +
      path_to_utf8(tmp_ / "game/manifest.json") + "'";
  EXPECT_EQ(res->body, message + "\n");
  stop();
  EXPECT_NE(log_.str().find("morvane-station: manifest failed: " + message + "\n"), std::string::npos);
}

TEST_F(StationServerTest, ServesAFileByTheAddressTheUpdaterBuilds) {
  const std::string url = file_url(base() + "/", "Content\\Paks\\中文 1.pak");
  const auto res = get(url.substr(base().size()));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "pak bytes");
  EXPECT_EQ(res->get_header_value("Content-Length"), "9");
}

TEST_F(StationServerTest, StreamsAFileLargerThanAnyBuffer) {
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  tmp_.write("game/big.bin", bytes);

  const auto res = get("/web/game_client/big.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(res->body.size(), bytes.size());
  EXPECT_EQ(md5_hex(res->body), md5_hex(bytes));

  const auto head = get("/web/game_client/big.bin", "HEAD");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(bytes.size()));
  EXPECT_TRUE(head->body.empty());
}

TEST_F(StationServerTest, ServesAnEmptyFile) {
  tmp_.write("game/empty.dat", "");
  const auto res = get("/web/game_client/empty.dat");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Length"), "0");
}

TEST_F(StationServerTest, AnswersNotFoundForAnythingOutsideTheBuild) {
  const struct {
    const char* target;
    const char* method;
  } cases[] = {
      {"/web/game_client/../secret.txt", "GET"},
      {"/web/game_client/%2e%2e/secret.txt", "GET"},
      {"/web/game_client/Content/../../secret.txt", "GET"},
      {"/web/game_client/%2Fetc%2Fpasswd", "GET"},
      {"/web/game_client//etc/passwd", "GET"},
      {"/web/game_client/..%5Csecret.txt", "GET"},
      {"/web/game_client/a.txt%00", "GET"},
      {"/web/game_client/out.txt", "GET"},  // a link leading out of the folder
      {"/web/game_client/cache.json", "GET"},
      {"/web/game_client/cache.json.tmp", "GET"},
      {"/web/game_client/manifest.json.sig", "GET"},  // not signing
      {"/web/game_client/Content", "GET"},
      {"/web/game_client/missing.txt", "GET"},
      {"/web/game_client/", "GET"},
      {"/", "GET"},
      {"/a.txt", "GET"},
      {"/web/game_client/a.txt", "POST"},
  };
  for (const auto& c : cases) {
    const auto res = get(c.target, c.method);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, 404) << c.method << " " << c.target;
    EXPECT_EQ(res->body, "not found\n") << c.target;
  }
  EXPECT_EQ(get("/web/game_client/a.txt")->status, 200);  // the same server serves what it should
}

TEST_F(StationServerTest, ServesParallelDownloads) {
  tmp_.write("game/big.bin", std::string(1024 * 1024, 'b'));
  std::vector<std::thread> clients;
  std::vector<int> status(8, 0);
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&, i] {
      const auto res = get("/web/game_client/big.bin");
      if (res && res->body.size() == 1024 * 1024) status[i] = res->status;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(status, std::vector<int>(8, 200));
}

TEST_F(StationServerTest, LogsOneLinePerRequest) {
  get("/web/game_client/a.txt");
  get("/web/game_client/nope%20x");
  get("/web/game_client/\xE4\xB8\xAD");  // raw bytes, not one of them printable
  stop();
  std::istringstream lines(log_.str());
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line.substr(0, line.rfind(':')));
  // A line is written once its answer has gone out, so the next request may be logged first.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"GET /web/game_client/%E4%B8%AD 404 10 127.0.0.1",
                                           "GET /web/game_client/a.txt 200 5 127.0.0.1",
                                           "GET /web/game_client/nope%20x 404 10 127.0.0.1"}));
}

class SigningStationTest : public StationServerTest {
 protected:
  void SetUp() override {
    const SigningKeyPair pair = generate_signing_key();
    key_ = *p256_public_key_from_pem(pair.public_pem);
    signer_ = ManifestSigner::load(tmp_.write("keys/manifest-signing.key", pair.private_pem));
    StationServerTest::SetUp();
  }

  // The signature the station gives now.
  std::string signature() {
    const auto res = get("/web/game_client/manifest.json.sig");
    EXPECT_TRUE(res);
    if (!res) return "";
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    return res->body;
  }

  std::string manifest() { return get("/web/game_client/manifest.json")->body; }

  P256PublicKey key_{};
};

// Each player asks for the manifest, then for its signature: the station
// signs what it served last, so a new build between the two requests of
// one player does not break the pair.
TEST_F(SigningStationTest, SignsTheManifestLastServed) {
  const std::string first = manifest();
  tmp_.write("game/b.txt", "a new file");
  const std::string first_signature = signature();
  EXPECT_TRUE(manifest_signed_by(first, first_signature, key_));

  const std::string second = manifest();
  ASSERT_NE(second, first);
  const std::string second_signature = signature();
  EXPECT_TRUE(manifest_signed_by(second, second_signature, key_));
  EXPECT_FALSE(manifest_signed_by(first, second_signature, key_));
}

// Two players ask for a new build in turn, each then for the signature:
// the second request reuses every digest the first computed, yet both get
// the same bytes, so the signature of the last one served is good for both.
TEST_F(SigningStationTest, PlayersAskingInTurnGetTheSameSignedBytes) {
  tmp_.write("game/b.txt", "a new file");
  const std::string first_player = manifest();
  const std::string second_player = manifest();
  EXPECT_EQ(first_player, second_player);
  const auto doc = nlohmann::json::parse(first_player);
  EXPECT_EQ(doc["md5_reused"], 2);
  EXPECT_EQ(doc["md5_recomputed"], 1);
  EXPECT_TRUE(manifest_signed_by(first_player, signature(), key_));
  EXPECT_TRUE(manifest_signed_by(second_player, signature(), key_));
}

TEST_F(SigningStationTest, SignsTheCurrentManifestWhenNoneWasServed) {
  const std::string signature_first = signature();
  EXPECT_TRUE(manifest_signed_by(manifest(), signature_first, key_));
}

// The signature's address is taken, as the manifest's is.
TEST_F(SigningStationTest, NoSignatureForABuildItCannotPublish) {
  tmp_.write("game/manifest.json.sig", "stray");
  const std::string message =
      "the build folder holds a file named manifest.json.sig, whose address the manifest's signature takes; "
      "move or rename it: '" +
      path_to_utf8(tmp_ / "game/manifest.json.sig") + "'\n";
  for (const char* target : {"/web/game_client/manifest.json.sig", "/web/game_client/manifest.json"}) {
    const auto res = get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 500) << target;
    EXPECT_EQ(res->body, message) << target;
  }
}

TEST(StationServerStopTest, StopBeforeServeIsNotLost) {
  TempDir tmp;
  tmp.write("game/a.txt", "a");
  PublishedBuild::Options options;
  options.dir = tmp / "game";
  options.cache_file = tmp / "cache.json";
  PublishedBuild build(std::move(options));
  std::ostringstream log;
  StationServer server(build, log);
  server.bind("127.0.0.1", 0);
  server.stop();
  server.serve();  // returns at once
  SUCCEED();
}

}  // namespace
}  // namespace morvane
