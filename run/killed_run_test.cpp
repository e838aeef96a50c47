#include <gtest/gtest.h>

#include <map>

#include "base/error.h"
#include "base/md5.h"
#include "base/text.h"
#include "run/run_update.h"
#include "station/address.h"
#include "tests/child_process.h"
#include "tests/recording_host.h"
#include "tests/scripted_station.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::helper_program;
using testing_support::read_file_bytes;
using testing_support::RecordingHost;
using testing_support::Reply;
using testing_support::ScriptedStation;
using testing_support::TempDir;

// Bytes that differ from file to file and from one build to the next.
std::string file_bytes(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// What the folder holds of a listed file before the run.
enum class Before { kMissing, kOld, kCurrent };

struct GameFile {
  std::string path;
  std::string old_bytes;
  std::string new_bytes;
  Before before;
};

// How far the killed run got: the share of the bytes it had to fetch that
// the station had sent when the run was ended.
struct KillPoint {
  const char* name;
  double sent;
};

// A run ended at once at some moment (the task manager, a crash), then the
// next press. The station sends the build slowly and holds back the last
// byte of the first file, so the run is still going at every point.
class KilledRun : public ::testing::TestWithParam<KillPoint> {
 protected:
  void SetUp() override {
    // Two large files first, then small ones in nested folders, in each
    // state a folder can hold them.
    const std::size_t sizes[] = {1 << 20, 512 << 10, 1,      0,    70000, 150000,  4096,
                                 123457,  65536,     200000, 17,   90000, 1 << 17, 5000,
                                 250000,  33333,     160000, 8191, 40000, 100};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      GameFile f;
      const char* const folders[] = {"Content/Paks/", "Engine/", ""};
      f.path =
          folders[i % 3] + ("f" + std::to_string(i)) + (i == 5 ? " \xE4\xB8\xAD\xE6\x96\x87.bin" : ".bin");
      f.old_bytes = file_bytes(sizes[i] / 2 + 3, static_cast<std::uint32_t>(i));
      f.new_bytes = file_bytes(sizes[i], static_cast<std::uint32_t>(i + 100));
      f.before = i < 2 ? Before(i) : Before(i / 3 % 3);
      files.push_back(f);
    }
    std::vector<nlohmann::json> list;
    for (const auto& f : files) {
      list.push_back({{"path", f.path}, {"md5", md5_hex(f.new_bytes)}, {"size", f.new_bytes.size()}});
      if (f.before == Before::kOld) root.write(f.path, f.old_bytes);
      if (f.before == Before::kCurrent) root.write(f.path, f.new_bytes);
      if (f.before != Before::kCurrent) to_fetch += static_cast<long long>(f.new_bytes.size());
    }
    const nlohmann::json manifest = {{"ok", true}, {"files", list}};
    station.serve_manifest(manifest);
    // The station counts the manifest's bytes among those it sent.
    manifest_bytes = static_cast<long long>(manifest.dump().size());
    // Not the game's: stays as it is.
    root.write("Saved/slot1.sav", "the player's save");
    // Left by an earlier run that was ended the same way.
    root.write(files[1].path + ".part", "half of something");
  }

  void serve(bool slowly) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      Reply reply(files[i].new_bytes);
      if (slowly) {
        reply.paced(16 << 10, 5ms);
        if (i == 0) reply.stalled_after(static_cast<long long>(files[i].new_bytes.size()) - 1);
      }
      station.route(file_url("", files[i].path), reply);
    }
  }

  // Every file of the folder by its relative path, with its bytes.
  std::map<std::string, std::string> folder() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path())) {
      if (e.is_regular_file())
        out[replace_all(path_to_utf8(e.path().lexically_relative(root.path())), "\\", "/")] =
            read_file_bytes(e.path());
    }
    return out;
  }

  std::string press_in_this_process() {
    RecordingHost host;
    RunOptions options;
    options.station = station.base();
    options.game_root = root.path();
    options.manifest_timeout = 30s;
    options.file_timeout = 30s;
    try {
      run_update(host, options);
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  }

  ScriptedStation station;
  TempDir root;
  std::vector<GameFile> files;
  long long to_fetch = 0;
  long long manifest_bytes = 0;
};

TEST_P(KilledRun, LeavesOldOrCompleteFilesAndTheNextPressRepairsAll) {
  serve(true);
  ChildProcess run(helper_program("press", "morvane_press"), {station.base(), path_to_utf8(root.path())});
  // All but the byte held back can be sent.
  const auto point =
      manifest_bytes +
      std::max(1LL, static_cast<long long>(GetParam().sent * static_cast<double>(to_fetch - 1)));
  ASSERT_TRUE(station.wait_body_bytes_sent(point, 50s)) << "the run never fetched that far";
  ASSERT_TRUE(run.kill());

  // Each listed file is as it was or complete: never a part of a download.
  const auto after_kill = folder();
  for (const auto& f : files) {
    const auto it = after_kill.find(f.path);
    if (it == after_kill.end()) {
      EXPECT_EQ(f.before, Before::kMissing) << f.path;
    } else if (it->second != f.new_bytes) {
      EXPECT_EQ(f.before, Before::kOld) << f.path;
      EXPECT_TRUE(it->second == f.old_bytes) << f.path << " is neither its old nor its new version";
    }
  }

  serve(false);
  ASSERT_EQ(press_in_this_process(), "");
  std::map<std::string, std::string> expected;
  for (const auto& f : files) expected[f.path] = f.new_bytes;
  expected["Saved/slot1.sav"] = "the player's save";
  const auto after_repair = folder();
  EXPECT_EQ(after_repair.size(), expected.size());
  for (const auto& [path, bytes] : after_repair) {
    const auto it = expected.find(path);
    if (it == expected.end()) {
      ADD_FAILURE() << "left in the folder: " << path;
    } else {
      EXPECT_TRUE(bytes == it->second) << path << " is not the listed file";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Points, KilledRun,
                         ::testing::Values(KillPoint{"at_the_first_byte", 0}, KillPoint{"a_quarter_in", 0.25},
                                           KillPoint{"halfway", 0.5}, KillPoint{"three_quarters_in", 0.75},
                                           KillPoint{"all_but_the_last_byte", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane
