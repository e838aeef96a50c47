// morvane-station publishing packs: written below the manifest for static
// hosting, or served.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "base/file_io.h"
#include "base/md5.h"
#include "base/sha256.h"
#include "base/text.h"
#include "station/manifest_signature.h"
#include "tests/temp_dir.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/published_build.h"
#include "tools/station/run_cli_for_test.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::run_cli;
using testing_support::TempDir;

// Checks packs, which bundle small files of a build, both as written beside a manifest and as
// served over HTTP. Repeatable pseudo-random bytes fill most of the build, so that contents differ
// from file to file and hardly compress. The fixture supplies the build, the arguments and a
// reader that follows each manifest entry into its pack and compares the bytes with the source
// file. On top of that the tests check signing, compression, which packs a change rewrites, and
// the cases where publishing is refused.
std::string noise(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // A state of zero would stay zero through the shifts below and fill the string with zero bytes;
  // adding 1 keeps seed 0 out of that.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return out;
}

std::string inflated(std::string_view stream, std::size_t size) {
  // One byte more than expected leaves room to notice a stream that is too long: it comes back
  // with size + 1 bytes and fails the comparison instead of being cut to fit.
  std::string out(size + 1, '\0');
  // zlib reads this as the buffer's capacity and overwrites it with the number of bytes produced,
  // which resize() then uses.
  uLongf got = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(stream.data()),
                 static_cast<uLong>(stream.size())) != Z_OK)
    return "(not a zlib stream)";
  out.resize(got);
  return out;
}

class StationPacksTest : public ::testing::Test {
 protected:
  // The sizes cover each case against the 4000-byte file limit: big.pak (5000) is over it,
  // empty.txt has nothing to pack, and readme.txt (2000) and f100 to f129 (200 to 1650 bytes) are
  // packed. Only readme.txt is repetitive enough for zlib to shrink it.
  void SetUp() override {
    tmp_.write("game/Paks/big.pak", noise(5000, 1));
    tmp_.write("game/empty.txt", "");
    tmp_.write("game/readme.txt", std::string(2000, 'r'));
    for (int i = 0; i < 30; ++i)
      tmp_.write("game/data/f" + std::to_string(100 + i), noise(200 + 50 * i, 10 + i));
  }

  // The serve test repeats these two limits and the compression choice in its options, so a change
  // here has to be made there too. With 29750 bytes to pack and a pack size of 3000, the build
  // gives several packs.
  std::vector<std::string> manifest_args(const std::string& out, bool compress = false) const {
    std::vector<std::string> args = {"manifest",
                                     "--dir",
                                     path_to_utf8(tmp_ / "game"),
                                     "--cache",
                                     path_to_utf8(tmp_ / "cache.json"),
                                     "--out",
                                     out,
                                     "--packs",
                                     "--pack-size",
                                     "3000",
                                     "--pack-max-file",
                                     "4000"};
    if (compress) args.push_back("--compress");
    return args;
  }

  // Every file of the manifest that names a pack is there, whole.
  void expect_packed_files_read_back(const nlohmann::json& doc, const fs::path& out) const {
    std::vector<std::string> packs;
    // Packs are kept in manifest order, because the entries below refer to them by index.
    for (const auto& p : doc["packs"]) {
      packs.push_back(read_whole_file(out / path_from_utf8(p["path"].get<std::string>())));
      EXPECT_EQ(p["size"], packs.back().size());
      // A pack is named by the hash of its own bytes, so changed contents mean a new name and
      // equal contents the same one.
      EXPECT_EQ(p["path"], "morvane-packs/" + sha256_hex(packs.back()) + ".pack");
    }
    std::size_t packed = 0;
    for (const auto& f : doc["files"]) {
      const std::string bytes = read_whole_file(tmp_ / "game" / path_from_utf8(f["path"].get<std::string>()));
      if (!f.contains("pack")) {
        // Only two kinds of file may go without a pack: the empty one and those of at least 4000
        // bytes.
        EXPECT_TRUE(bytes.empty() || bytes.size() >= 4000) << f["path"];
        continue;
      }
      ++packed;
      // The key is [pack index, offset] for bytes stored as they are, and [pack index, offset,
      // stored length, "zlib"] for compressed ones. The short form needs no length, since the
      // file's own size gives it.
      const auto& key = f["pack"];
      const std::string& pack = packs.at(key[0].get<std::size_t>());
      const std::size_t offset = key[1];
      if (key.size() == 2) {
        EXPECT_EQ(pack.substr(offset, bytes.size()), bytes) << f["path"];
      } else {
        ASSERT_EQ(key.size(), 4u);
        EXPECT_EQ(key[3], "zlib");
        // key[2] is the length inside the pack, while bytes.size() is the length after inflating.
        EXPECT_EQ(inflated(pack.substr(offset, key[2].get<std::size_t>()), bytes.size()), bytes) << f["path"];
      }
    }
    // 30 files under data/ and readme.txt. The count keeps the loop from passing when entries
    // merely lack their pack key.
    EXPECT_EQ(packed, 31u);  // every file but the empty one and the large one
  }

  // The folder must exist, as the iterator throws otherwise; call this after a successful run. A
  // set makes the result independent of directory order.
  std::set<std::string> pack_files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_ / "out/morvane-packs"))
      names.insert(path_to_utf8(e.path().filename()));
    return names;
  }

  TempDir tmp_;
};

TEST_F(StationPacksTest, ManifestWritesThePacksItNames) {
  const SigningKeyPair pair = generate_signing_key();
  tmp_.write("keys/manifest-signing.key", pair.private_pem);
  // Both rounds publish into the same folder, so the second also covers replacing a manifest and
  // signature that are already there.
  for (const bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "--compress" : "as is");
    auto args = manifest_args(path_to_utf8(tmp_ / "out/manifest.json"), compress);
    args.insert(args.end(), {"--sign-key", path_to_utf8(tmp_ / "keys/manifest-signing.key")});
    const auto r = run_cli(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_whole_file(tmp_ / "out/manifest.json");
    EXPECT_TRUE(manifest_signed_by(text, read_whole_file(tmp_ / "out/manifest.json.sig"),
                                   *p256_public_key_from_pem(pair.public_pem)));
    const auto doc = nlohmann::json::parse(text);
    expect_packed_files_read_back(doc, tmp_ / "out");
    // readme.txt sorts last in this build, after Paks/, data/ and empty.txt; a file added behind
    // it would break this lookup.
    const auto& readme = doc["files"].back();
    ASSERT_EQ(readme["path"], "readme.txt");
    // 2000 equal letters shrink well, so with --compress this entry must take the four-part form;
    // without it, two parts.
    EXPECT_EQ(readme["pack"].size(), compress ? 4u : 2u);
    EXPECT_NE(r.err.find(", packs " + std::to_string(doc["packs"].size()) + " ("), std::string::npos)
        << r.err;
    // One line per file; a signed manifest names each file's SHA-256 too.
    EXPECT_NE(text.find("\n    {\"path\":\"readme.txt\",\"md5\":\"" + md5_hex(std::string(2000, 'r')) +
                        "\",\"size\":2000,\"sha256\":\"" + sha256_hex(std::string(2000, 'r')) +
                        "\",\"pack\":["),
              std::string::npos)
        << text;
  }
}

TEST_F(StationPacksTest, WithoutPacksTheManifestIsAsItWas) {
  // A build of its own with a fresh cache, so the counts are known: 0 hashes reused, 2 recomputed.
  TempDir other;
  other.write("game/a.txt", "alpha");
  other.write("game/b/c.bin", "xyz");
  fs::create_directories(other / "out");
  const auto r =
      run_cli({"manifest", "--dir", path_to_utf8(other / "game"), "--cache",
               path_to_utf8(other / "cache.json"), "--out", path_to_utf8(other / "out/manifest.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = read_whole_file(other / "out/manifest.json");
  // The token is the one value the test does not work out itself. It is taken from the output and
  // put back into the expected text, and everything else is compared byte for byte, spacing and
  // key order included.
  const std::string token = nlohmann::json::parse(text)["version_token"];
  EXPECT_EQ(text,
            "{\n"
            "  \"ok\": true,\n"
            "  \"version_token\": \"" +
                token +
                "\",\n"
                "  \"md5_reused\": 0,\n"
                "  \"md5_recomputed\": 2,\n"
                "  \"files\": [\n"
                "    {\n"
                "      \"path\": \"a.txt\",\n"
                "      \"md5\": \"" +
                md5_hex("alpha") +
                "\",\n"
                "      \"size\": 5\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"b/c.bin\",\n"
                "      \"md5\": \"" +
                md5_hex("xyz") +
                "\",\n"
                "      \"size\": 3\n"
                "    }\n"
                "  ]\n"
                "}\n");
  EXPECT_FALSE(fs::exists(other / "out/morvane-packs"));
}

// The maker uploads what changed: one changed file adds one pack, and the
// others are left as they were (a host keeps the old one for players who
// hold the manifest before).
TEST_F(StationPacksTest, OneChangedFileWritesOnePack) {
  const std::string manifest = path_to_utf8(tmp_ / "out/manifest.json");
  ASSERT_EQ(run_cli(manifest_args(manifest)).status, 0);
  const auto before = nlohmann::json::parse(read_whole_file(tmp_ / "out/manifest.json"));
  const std::set<std::string> names_before = pack_files();
  std::map<std::string, std::uint64_t> inodes;
  // An inode number shows whether a file was left alone: a pack written anew and renamed into
  // place would have the same name and bytes but another inode.
  for (const auto& n : names_before) inodes[n] = stamp_file(tmp_ / "out/morvane-packs" / n).inode;

  // f115 keeps its size of 950 bytes (200 + 50 * 15) and gets other contents from a new seed, so
  // its neighbours' offsets need not move.
  const auto file = tmp_.write("game/data/f115", noise(200 + 50 * 15, 999));
  // With the size unchanged, the time is pushed 10 seconds ahead so that it differs from the first
  // run's even on a coarse clock.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
  ASSERT_EQ(run_cli(manifest_args(manifest)).status, 0);
  const auto after = nlohmann::json::parse(read_whole_file(tmp_ / "out/manifest.json"));
  expect_packed_files_read_back(after, tmp_ / "out");
  ASSERT_EQ(after["packs"].size(), before["packs"].size());
  std::size_t renamed = 0;
  // Packs are compared by position, and each comparison adds 1 when they differ. Had the change
  // shifted files from one pack to the next, more than one would count.
  for (std::size_t p = 0; p < before["packs"].size(); ++p) renamed += before["packs"][p] != after["packs"][p];
  EXPECT_EQ(renamed, 1u);
  const std::set<std::string> names_after = pack_files();
  // The replaced pack stays on disk beside its successor, hence one more name and not the same
  // number.
  EXPECT_EQ(names_after.size(), names_before.size() + 1);
  for (const auto& n : names_before)
    EXPECT_EQ(stamp_file(tmp_ / "out/morvane-packs" / n).inode, inodes[n]) << n;
}

TEST_F(StationPacksTest, PacksAreNotWrittenIntoTheBuild) {
  // The packs folder would land at the build's top in one case and in a new subfolder in the
  // other; both are refused before the manifest is written.
  for (const char* out : {"game/manifest.json", "game/site/manifest.json"}) {
    const auto r = run_cli(manifest_args(path_to_utf8(tmp_ / out)));
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find("the packs would be written into"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(tmp_ / out)) << out;
    EXPECT_FALSE(fs::exists(tmp_ / "game/morvane-packs"));
    EXPECT_FALSE(fs::exists(tmp_ / "game/site/morvane-packs"));
  }
}

TEST_F(StationPacksTest, ABuildHoldingThePacksFolderIsRefused) {
  // The capitals differ from the station's own morvane-packs on purpose: the name is refused
  // whatever its case, as the two would be one folder on a case-insensitive file system.
  tmp_.write("game/Morvane-Packs/old.pack", "x");
  const auto r = run_cli(manifest_args(path_to_utf8(tmp_ / "out/manifest.json")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(
      r.err.find("'Morvane-Packs/old.pack': 'Morvane-Packs' is the name of the folder the station publishes "
                 "packs in"),
      std::string::npos)
      << r.err;
  // The refusal comes before any output, so not even the folder is created.
  EXPECT_FALSE(fs::exists(tmp_ / "out"));
}

TEST(StationPacksCliTest, UsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"manifest", "--dir", "x", "--packs"}, "--packs needs --out: the packs are written to PATH's folder"},
      {{"manifest", "--dir", "x", "--out", "m.json", "--compress"}, "--compress needs --packs"},
      {{"serve", "--dir", "x", "--pack-size", "5"}, "--pack-size needs --packs"},
      {{"serve", "--dir", "x", "--pack-max-file", "5"}, "--pack-max-file needs --packs"},
      {{"serve", "--dir", "x", "--packs", "--pack-size", "0"}, "--pack-size must be at least 1"},
      {{"serve", "--dir", "x", "--packs", "--pack-max-file", "64M"},
       "--pack-max-file must be a number of bytes, not '64M'"},
      {{"serve", "--dir", "x", "--packs", "--compress=yes"}, "option '--compress' takes no value"},
  };
  for (const auto& c : cases) {
    // Status 2 marks a usage error, as opposed to the 1 of a failed run, so these cases must be
    // caught from the arguments and not from the folder x.
    const auto r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "morvane-station: " + c.message);
  }
}

// `serve --packs` names and answers the packs `manifest --packs` writes.
TEST_F(StationPacksTest, ServeAnswersTheSamePacks) {
  ASSERT_EQ(run_cli(manifest_args(path_to_utf8(tmp_ / "out/manifest.json"), true)).status, 0);
  const auto written = nlohmann::json::parse(read_whole_file(tmp_ / "out/manifest.json"));
  PublishedBuild::Options options;
  options.dir = tmp_ / "game";
  options.cache_file = tmp_ / "cache.json";
  // The first three values match manifest_args with compression on: 3000, 4000, true. Other limits
  // would group the files differently and give the packs other names.
  options.packs = PublishedBuild::Options::Packs{3000, 4000, true, {}};
  PublishedBuild build(std::move(options));
  std::ostringstream log;
  StationServer server(build, log);
  server.bind("127.0.0.1", 0);
  std::thread thread([&] { server.serve(); });
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(5);
  client.set_read_timeout(20);

  const auto manifest = client.Get("/web/game_client/manifest.json");
  ASSERT_TRUE(manifest);
  const auto served = nlohmann::json::parse(manifest->body);
  // Pack names contain their hashes, so equal lists already mean equal contents; the loop below
  // checks that the server really answers those bytes.
  EXPECT_EQ(served["packs"], written["packs"]);
  EXPECT_EQ(served["files"], written["files"]);
  for (const auto& p : written["packs"]) {
    const auto res = client.Get("/web/game_client/" + p["path"].get<std::string>());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, read_whole_file(tmp_ / "out" / path_from_utf8(p["path"].get<std::string>())));
  }
  // Stopping comes before joining, since the thread stays in serve() until then.
  server.stop();
  thread.join();
}

}  // namespace
}  // namespace morvane
