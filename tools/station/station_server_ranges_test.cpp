// morvane-station serve answering byte ranges of files, packs and block
// lists, as static hosts do.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/file_io.h"
#include "base/sha256.h"
#include "tests/temp_dir.h"
#include "tools/station/published_build.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

using testing_support::TempDir;

// Neighbouring bytes differ by 7 or 8, so a range that is off by one gives a different body: with
// seed 1 the bytes start 0, 8, 15, 23, from 1, 32, 63 and 94 shifted right by two. The sequence
// repeats after 1024 bytes.
std::string patterned(std::size_t size, int seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) >> 2);
  return out;
}

// Each test gets a fresh build and server. The sizes are chosen so that one build publishes all
// three kinds of content: big.pak, at 3000 bytes, is above blocks_min_size and gets a block list,
// while the files of 300 and 500 bytes share one pack.
class StationRangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/big.pak", patterned(3000, 1));
    tmp_.write("game/small/one.bin", patterned(300, 2));
    tmp_.write("game/small/two.bin", patterned(500, 3));
    PublishedBuild::Options options;
    options.dir = tmp_ / "game";
    options.cache_file = tmp_ / "cache/digests.json";
    options.blocks_min_size = 1000;
    options.packs = PublishedBuild::Options::Packs{4096, 1000, false, {}};
    build_ = std::make_unique<PublishedBuild>(std::move(options));
    // Taken on the test's own thread before the server starts, so the tests compare answers with a
    // fixed copy of the manifest.
    manifest_ = build_->manifest().document;
    server_ = std::make_unique<StationServer>(*build_, log_);
    // Binding comes before the thread starts, so that port() is known by the time a test calls
    // get().
    server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->serve(); });
  }

  void TearDown() override {
    // A test may already have stopped the server and joined the thread to read the log. Stopping
    // again does no harm, and the joinable() check skips the second join, which would throw.
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // Each call makes its own client and so its own connection. A failed exchange gives an empty
  // result, which callers must test before they dereference it.
  httplib::Result get(const std::string& target, httplib::Headers headers,
                      const std::string& method = "GET") {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(20);
    // Leaves the body as it came over the wire, so that it can be compared byte for byte with the
    // file on disk.
    client.set_decompress(false);
    if (method == "HEAD") return client.Head(target, headers);
    return client.Get(target, headers);
  }

  // What is served, by address: a file, a block list and a pack.
  std::vector<std::pair<std::string, std::string>> targets() const {
    const auto& pack = manifest_["packs"].at(0);
    // The pack is read from the folder named after the cache file with ".packs" added. The 14
    // characters cut off are "morvane-packs/", which is part of the served address but not of the
    // name on disk.
    const std::string pack_bytes =
        read_whole_file(tmp_ / "cache/digests.json.packs" / (pack["path"].get<std::string>().substr(14)));
    return {
        {"/web/game_client/big.pak", read_whole_file(tmp_ / "game/big.pak")},
        {"/web/game_client/big.pak.blocks", build_->block_list("big.pak.blocks")->bytes},
        {"/web/game_client/" + pack["path"].get<std::string>(), pack_bytes},
    };
  }

  // The server holds references to the build and the log, so both are declared before it and
  // outlive it.
  TempDir tmp_;
  std::ostringstream log_;
  std::unique_ptr<PublishedBuild> build_;
  nlohmann::ordered_json manifest_;
  std::unique_ptr<StationServer> server_;
  std::thread thread_;
};

TEST_F(StationRangesTest, NamesThePacksItServes) {
  ASSERT_EQ(manifest_["packs"].size(), 1u);
  const auto& pack = manifest_["packs"][0];
  const std::string path = pack["path"];
  // Offers compression to check that the pack still goes out as stored; the offsets in the
  // manifest count plain bytes.
  const auto res = get("/web/game_client/" + path, {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_EQ(res->body.size(), pack["size"]);
  // A pack is named by the SHA-256 of its own content, so the served bytes must hash to the name
  // they were asked for by.
  EXPECT_EQ(path, "morvane-packs/" + sha256_hex(res->body) + ".pack");
  EXPECT_EQ(res->body,
            read_whole_file(tmp_ / "game/small/one.bin") + read_whole_file(tmp_ / "game/small/two.bin"));
  for (const auto& f : manifest_["files"]) {
    // A packed file's entry is the pair of pack index and offset. With one.bin filling bytes 0 to
    // 299, two.bin starts at 300 and its entry is [0, 300]; big.pak is in no pack and has no
    // entry.
    if (f["path"] == "big.pak")
      EXPECT_FALSE(f.contains("pack"));
    else
      EXPECT_EQ(f["pack"], (nlohmann::json{0, f["path"] == "small/one.bin" ? 0 : 300})) << f["path"];
  }
  // An address below the packs' folder that names no pack of this build.
  EXPECT_EQ(get("/web/game_client/morvane-packs/" + std::string(64, 'a') + ".pack", {})->status, 404);
}

TEST_F(StationRangesTest, AnswersEachFormOfASingleRange) {
  for (const auto& [target, bytes] : targets()) {
    const std::uint64_t total = bytes.size();
    const std::string size = std::to_string(total);
    // Both ends are inclusive. For big.pak, of 3000 bytes, "bytes=-7" gives 2993 to 2999, an end
    // past the file is cut to 2999, and a start at 3000 is already outside, hence 416.
    const struct {
      std::string range;
      int status;
      std::uint64_t first = 0, last = 0;  // of a 206
    } cases[] = {
        {"", 200},
        {"bytes=0-0", 206, 0, 0},
        {"bytes=5-14", 206, 5, 14},
        {"bytes=10-", 206, 10, total - 1},
        {"bytes=-7", 206, total - 7, total - 1},
        {"bytes=0-99999999", 206, 0, total - 1},
        {"bytes=-99999999", 206, 0, total - 1},
        {"bytes=" + size + "-", 416},
        {"bytes=" + size + "-" + std::to_string(total + 10), 416},
        {"bytes=-0", 416},
        // Several ranges, or a header that does not parse: the whole file.
        {"bytes=0-1,4-5", 200},
        {"bytes=0-1, " + size + "-", 200},
        {"bytes=9-3", 200},
        {"bytes=x-y", 200},
        {"lines=1-2", 200},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(target + " " + c.range);
      httplib::Headers headers;
      // The empty case sends no Range field at all, not an empty one.
      if (!c.range.empty()) headers.emplace("Range", c.range);
      const auto res = get(target, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      // Checked before the split by status, since a 416 and a whole file must announce range
      // support too.
      EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
      if (c.status == 200) {
        EXPECT_FALSE(res->has_header("Content-Range"));
        EXPECT_EQ(res->get_header_value("Content-Length"), size);
        EXPECT_EQ(res->body, bytes);
      } else if (c.status == 416) {
        EXPECT_EQ(res->get_header_value("Content-Range"), "bytes */" + size);
        EXPECT_EQ(res->get_header_value("Content-Length"), "0");
        EXPECT_TRUE(res->body.empty());
      } else {
        EXPECT_EQ(res->get_header_value("Content-Range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + size);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(c.last - c.first + 1));
        EXPECT_EQ(res->body, bytes.substr(c.first, c.last - c.first + 1));
      }
    }
  }
}

TEST_F(StationRangesTest, AnswersTheWholeFileWhereARangeMustNotBeTrusted) {
  const std::string target = "/web/game_client/big.pak";
  const std::string bytes = read_whole_file(tmp_ / "game/big.pak");
  const struct {
    const char* name;
    // Headers is a multimap, so the case with two Range fields really sends both.
    httplib::Headers headers;
  } cases[] = {
      // No validator is ever given, so none can match.
      {"If-Range", {{"Range", "bytes=0-9"}, {"If-Range", "\"abc\""}}},
      // Two fields: as two ranges.
      {"two Range fields", {{"Range", "bytes=0-9"}, {"Range", "bytes=20-29"}}},
      // The name the station hands a range on by is not the client's to use.
      {"the station's own field", {{"Morvane-Station-Range", "bytes=0-9"}}},
  };
  for (const auto& c : cases) {
    const auto res = get(target, c.headers);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
    EXPECT_EQ(res->body, bytes) << c.name;
  }
}

TEST_F(StationRangesTest, AnswersARangeOfAHeadRequestWithoutItsBytes) {
  const auto res = get("/web/game_client/big.pak", {{"Range", "bytes=100-199"}}, "HEAD");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 100-199/3000");
  // The length is that of the range, 199 - 100 + 1, not the 3000 of the file, just as a GET would
  // state it.
  EXPECT_EQ(res->get_header_value("Content-Length"), "100");
  EXPECT_TRUE(res->body.empty());
}

// Ranges one after another on one kept connection, as an updater reads a
// pack.
TEST_F(StationRangesTest, AnswersRangesInTurnOnAKeptConnection) {
  const std::string bytes = read_whole_file(tmp_ / "game/big.pak");
  // One client for the whole loop, unlike get(), so that the connection can be reused.
  httplib::Client client("127.0.0.1", server_->port());
  client.set_keep_alive(true);
  client.set_read_timeout(20);
  for (std::uint64_t first = 0; first < 3000; first += 700) {
    // The last step is cut to the end of the file: the five ranges start at 0, 700, 1400, 2100 and
    // 2800, and the last covers only 2800 to 2999.
    const std::uint64_t last = std::min<std::uint64_t>(first + 699, 2999);
    const auto res = client.Get("/web/game_client/big.pak",
                                {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_EQ(res->body, bytes.substr(first, last - first + 1));
  }
  // The serving thread writes to log_, so it must have ended before the log is read here.
  server_->stop();
  thread_.join();
  // One connection: every answer logged from the same client port.
  std::istringstream lines(log_.str());
  std::string line;
  // Keeps what follows the last colon of each line, the client's port. A reconnect would come from
  // another port and add a second entry to the set.
  std::set<std::string> ports;
  while (std::getline(lines, line)) ports.insert(line.substr(line.rfind(':')));
  EXPECT_EQ(ports.size(), 1u) << log_.str();
}

}  // namespace
}  // namespace morvane
