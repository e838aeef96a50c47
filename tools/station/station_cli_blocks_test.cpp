// morvane-station publishing block lists: written beside the manifest for
// static hosting, or served.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/file_io.h"
#include "base/sha256.h"
#include "base/text.h"
#include "station/block_list.h"
#include "station/manifest_signature.h"
#include "tests/temp_dir.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/published_build.h"
#include "tools/station/run_cli_for_test.h"
#include "tools/station/station_cli.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::run_cli;
using testing_support::TempDir;

// Checks block lists from the command line to the published result, on a small build with one file
// above the size limit and one below it. The fixture lays out the build and the arguments of a
// manifest run; the tests run the command and read back what landed on disk. One test also serves
// the same build over HTTP and compares the answers with those files. Runs that must be refused
// are checked by exit status and message.
class StationBlocksTest : public ::testing::Test {
 protected:
  // big.pak is 1503 bytes and small.txt is 5, so the 1000-byte limit passed below falls between
  // them and one file gets a list.
  void SetUp() override {
    tmp_.write("game/Paks/big.pak", std::string(1500, 'b') + "end");
    tmp_.write("game/small.txt", "small");
  }

  // The lists land in the folder of `out`. The limit has to stay equal to blocks_min_size in the
  // serve test, which compares both outputs.
  std::vector<std::string> manifest_args(const std::string& out) const {
    return {"manifest",
            "--dir",
            path_to_utf8(tmp_ / "game"),
            "--cache",
            path_to_utf8(tmp_ / "cache.json"),
            "--out",
            out,
            "--blocks",
            "--blocks-min-size",
            "1000"};
  }

  TempDir tmp_;
};

TEST_F(StationBlocksTest, ManifestWritesEachListWhereItsEntrySays) {
  const SigningKeyPair pair = generate_signing_key();
  tmp_.write("keys/manifest-signing.key", pair.private_pem);
  auto args = manifest_args(path_to_utf8(tmp_ / "out/manifest.json"));
  args.insert(args.end(), {"--sign-key", path_to_utf8(tmp_ / "keys/manifest-signing.key")});
  const auto r = run_cli(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(", block lists 1\n"), std::string::npos) << r.err;

  const std::string manifest = read_whole_file(tmp_ / "out/manifest.json");
  // The signature covers the file's exact bytes, so the text is checked as read; dumping the
  // parsed JSON again could change its spacing and break the match.
  EXPECT_TRUE(manifest_signed_by(manifest, read_whole_file(tmp_ / "out/manifest.json.sig"),
                                 *p256_public_key_from_pem(pair.public_pem)));
  const auto doc = nlohmann::json::parse(manifest);
  ASSERT_EQ(doc["files"].size(), 2u);
  for (const auto& entry : doc["files"]) {
    if (entry["path"] == "small.txt") {
      // Below the limit the key is absent, not empty or null.
      EXPECT_FALSE(entry.contains("blocks"));
      continue;
    }
    const auto& blocks = entry["blocks"];
    // The path is relative to the manifest's folder: out/manifest.json names this path, and the
    // list lies at out/Paks/big.pak.blocks.
    EXPECT_EQ(blocks["path"], "Paks/big.pak.blocks");
    const std::string list = read_whole_file(tmp_ / "out/Paks/big.pak.blocks");
    // Size and hash are those of the list, not of big.pak, so the signed manifest vouches for the
    // list's bytes too.
    EXPECT_EQ(blocks["size"], list.size());
    EXPECT_EQ(blocks["sha256"], sha256_hex(list));
    const BlockList read = read_block_list(list);
    EXPECT_EQ(read.file_size, 1503u);
    EXPECT_EQ(read.blocks.size(), 1u);
  }
}

TEST_F(StationBlocksTest, ListsAreNotWrittenIntoTheBuild) {
  // The refusal does not wait for a list to be due: this build has nothing to split, and --blocks
  // with the manifest inside it still fails.
  tmp_.write("other/small.txt", "no file large enough for a list");
  const auto none = run_cli({"manifest", "--dir", path_to_utf8(tmp_ / "other"), "--cache",
                             path_to_utf8(tmp_ / "cache.json"), "--out",
                             path_to_utf8(tmp_ / "other/manifest.json"), "--blocks"});
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(fs::exists(tmp_ / "other/manifest.json"));
  // The second path names a subfolder that does not exist yet, so being anywhere below the build
  // counts, not just its top.
  for (const char* out : {"game/manifest.json", "game/site/manifest.json"}) {
    const auto r = run_cli(manifest_args(path_to_utf8(tmp_ / out)));
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find("inside the build folder"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp_ / out)) << out;
    EXPECT_FALSE(fs::exists(tmp_ / "game/Paks/big.pak.blocks"));
    EXPECT_FALSE(fs::exists(tmp_ / "game/site/Paks/big.pak.blocks"));
  }
}

TEST(StationBlocksCliTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"manifest", "--dir", "x", "--blocks"},
       "--blocks needs --out: the block lists are written to PATH's folder"},
      {{"manifest", "--dir", "x", "--out", "m.json", "--blocks-min-size", "5"},
       "--blocks-min-size needs --blocks"},
      {{"serve", "--dir", "x", "--blocks=yes"}, "option '--blocks' takes no value"},
      {{"serve", "--dir", "x", "--blocks", "--blocks-min-size", "16M"},
       "--blocks-min-size must be a number of bytes, not '16M'"},
      {{"serve", "--dir", "x", "--blocks", "--blocks-min-size", "-1"},
       "--blocks-min-size must be a number of bytes, not '-1'"},
  };
  for (const auto& c : cases) {
    const auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    // Just the first line of the error output is compared, so text after it is free to change.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "morvane-station: " + c.message);
  }
}

// `serve --blocks` answers the lists `manifest --blocks` writes, and names
// them in its manifest's entries the same way.
TEST_F(StationBlocksTest, ServeAnswersTheSameLists) {
  ASSERT_EQ(run_cli(manifest_args(path_to_utf8(tmp_ / "out/manifest.json"))).status, 0);
  PublishedBuild::Options options;
  options.dir = tmp_ / "game";
  options.cache_file = tmp_ / "cache.json";
  options.blocks_min_size = 1000;
  PublishedBuild build(std::move(options));
  std::ostringstream log;
  StationServer server(build, log);
  // Port 0 lets the system pick a free port; port() is read after bind for that reason.
  server.bind("127.0.0.1", 0);
  std::thread thread([&] { server.serve(); });
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(20);

  const auto manifest = client.Get("/web/game_client/manifest.json");
  ASSERT_TRUE(manifest);
  // Only the entries are compared, since other manifest fields, such as the counts of reused
  // hashes, depend on the run.
  EXPECT_EQ(nlohmann::json::parse(manifest->body)["files"],
            nlohmann::json::parse(read_whole_file(tmp_ / "out/manifest.json"))["files"]);
  const auto list = client.Get("/web/game_client/Paks/big.pak.blocks");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->body, read_whole_file(tmp_ / "out/Paks/big.pak.blocks"));
  // One name belongs to a file below the limit, the other is a list's name cut short by a letter;
  // neither may be answered.
  for (const char* target : {"/web/game_client/small.txt.blocks", "/web/game_client/Paks/big.pak.block"}) {
    const auto none = client.Get(target);
    ASSERT_TRUE(none) << target;
    EXPECT_EQ(none->status, 404) << target;
  }
  // serve() blocks its thread, so the server is stopped first and join() can then return.
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace morvane
