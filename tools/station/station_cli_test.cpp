#include "tools/station/station_cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "base/text.h"
#include "tests/temp_dir.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

using testing_support::TempDir;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult run_cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = station_main(args, out, err);
  return {status, out.str(), err.str()};
}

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
      {{"publish"}, "unknown command 'publish'"},
      {{"serve", "game"}, "unexpected argument 'game'"},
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
