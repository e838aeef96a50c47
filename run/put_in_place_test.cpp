#include "run/put_in_place.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <thread>

#include "base/error.h"
#include "base/game_root.h"
#include "base/replace_file.h"
#include "base/resolve.h"
#include "base/text.h"
#include "tests/error_of.h"
#include "tests/gate.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::Counter;
using testing_support::error_of;
using testing_support::read_file_bytes;
using testing_support::TempDir;

TEST(FallbackName, StemNewSuffix) {
  struct Case {
    const char* name;
    const char* fallback;
  };
  const Case cases[] = {
      {"MorvaneUpdater.exe", "MorvaneUpdater.new.exe"},
      {"pak.tar.gz", "pak.tar.new.gz"},
      {".bashrc", ".bashrc.new"},
      {"name.", "name..new"},
      {"noext", "noext.new"},
      {"..x", "..new.x"},
      {"启动器.EXE", "启动器.new.EXE"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_name(c.name), c.fallback) << c.name;
}

TEST(PutInPlace, ReplacesOrCreatesTheDestination) {
  TempDir dir;
  const auto dest = dir.write("a.pak", "old");
  const auto part = dir.write("a.pak.part", "new");
  put_in_place(part, dest);
  EXPECT_EQ(read_file_bytes(dest), "new");
  EXPECT_FALSE(std::filesystem::exists(part));

  const auto part2 = dir.write("b.pak.part", "fresh");
  put_in_place(part2, dir / "b.pak");
  EXPECT_EQ(read_file_bytes(dir / "b.pak"), "fresh");
}

TEST(PutInPlace, FailedRenameLeavesTheDestinationAndTriesNoFallback) {
  TempDir dir;
  // A folder in the way: refused with access denied on Windows, which is not
  // the running-program case, so it fails like any other rename.
  std::filesystem::create_directories(dir / "folder.pak" / "inside");
  const auto part = dir.write("folder.pak.part", "new");
#ifdef _WIN32
  const int folder_error = 5;
#else
  const int folder_error = EISDIR;
#endif
  EXPECT_EQ(error_of([&] { put_in_place(part, dir / "folder.pak"); }),
            rename_error(folder_error, part, dir / "folder.pak").message());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.pak" / "inside"));
  EXPECT_EQ(read_file_bytes(part), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.new.pak"));
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.pak.nodrel_prev"));

  // ENOENT and ERROR_FILE_NOT_FOUND are both 2.
  const auto dest = dir.write("kept.pak", "kept");
  EXPECT_EQ(error_of([&] { put_in_place(dir / "missing.part", dest); }),
            rename_error(2, dir / "missing.part", dest).message());
  EXPECT_EQ(read_file_bytes(dest), "kept");
}

// Outcomes of renames as Windows gives them: a sharing violation while a
// scanner reads the file; access denied onto a file in use, which is also
// how the running executable refuses; and a failure of another kind.
constexpr int kSharing = 32;
constexpr int kDenied = 5;
constexpr int kNotFound = 2;

// Renames of the new file onto its destination fail with scripted codes, one
// per attempt, then are done for real; so do the renames that move the
// destination aside, with codes of their own; every other rename is real.
class ScriptedRenames {
 public:
  ScriptedRenames(std::vector<int> codes, bool dest_is_running_exe, std::vector<int> aside_codes = {})
      : codes_(std::move(codes)), aside_codes_(std::move(aside_codes)), running_exe_(dest_is_running_exe) {}

  PlacementOps ops(const std::filesystem::path& part, const std::filesystem::path& dest) {
    PlacementOps o;
    o.rename = [this, part, dest](const std::filesystem::path& from, const std::filesystem::path& to) {
      if (from == dest) {
        aside_attempts.add();
        if (next_aside_ < aside_codes_.size()) return aside_codes_[next_aside_++];
        return replace_file(from, to);
      }
      if (from != part || to != dest) return replace_file(from, to);
      attempts.add();
      if (next_ < codes_.size()) return codes_[next_++];
      return replace_file(from, to);
    };
    o.held_by_other_program = [](int code, const std::filesystem::path&) {
      return code == kSharing || code == kDenied;
    };
    o.running_image = [this](int code, const std::filesystem::path&) {
      return code == kDenied && running_exe_;
    };
    o.retry_pause = std::chrono::milliseconds(1);
    return o;
  }

  Counter attempts;
  Counter aside_attempts;

 private:
  std::vector<int> codes_;
  std::vector<int> aside_codes_;
  std::size_t next_ = 0;
  std::size_t next_aside_ = 0;
  bool running_exe_;
};

TEST(PutInPlace, HeldDestinationIsTriedAgainUntilItsFailureChanges) {
  struct Case {
    const char* what;
    std::vector<int> codes;
    bool running_exe;
    const char* outcome;
    int attempts;                 // renames onto the destination
    std::vector<int> aside = {};  // codes of the renames moving the running exe aside
    int aside_attempts = 0;
  };
  const Case cases[] = {
      {"released after a moment", {kSharing, kSharing}, false, "placed", 3},
      {"a scanner lets go of the running exe", {kSharing, kDenied}, true, "moved aside", 3, {}, 1},
      {"a scanner lets go, then denied a while", {kSharing, kDenied, kDenied}, false, "placed", 4},
      {"the running exe at once", {kDenied}, true, "moved aside", 2, {}, 1},
      // Wine reports the running image's refusal first, then the scanner's
      // hold on the move aside.
      {"a scanner holds the running exe, refused as running",
       {kDenied},
       true,
       "moved aside",
       2,
       {kDenied, kSharing},
       3},
      {"a scanner keeps the running exe while moving it aside",
       {kDenied},
       true,
       "left beside",
       1,
       std::vector<int>(20, kDenied),
       20},
      {"the game keeps running", std::vector<int>(20, kDenied), false, "held", 20},
      {"a scanner keeps the running exe", std::vector<int>(20, kSharing), true, "held", 20},
      {"held, then another failure", {kSharing, kNotFound}, true, "failed", 2},
      {"another failure at once", {kNotFound}, false, "failed", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto dest = dir.write("Updater.exe", "OLD");
    const auto part = dir.write("Updater.exe.part", "NEW");
    ScriptedRenames renames(c.codes, c.running_exe, c.aside);
    const std::string error = error_of([&] { put_in_place(part, dest, nullptr, renames.ops(part, dest)); });
    const std::string outcome = c.outcome;
    if (outcome == "left beside") {
      EXPECT_EQ(error.rfind("无法覆盖正在运行的启动器（WinError 5 拒绝访问）。\n", 0), 0u)
          << c.what << ": " << error;
    } else if (outcome == "held") {
      EXPECT_EQ(error, file_in_use_message(dest, rename_error(c.codes.back(), part, dest))) << c.what;
    } else if (outcome == "failed") {
      EXPECT_EQ(error, rename_error(kNotFound, part, dest).message()) << c.what;
    } else {
      EXPECT_EQ(error, "(no error)") << c.what;
    }
    const bool placed = outcome == "placed" || outcome == "moved aside";
    EXPECT_EQ(read_file_bytes(dest), placed ? "NEW" : "OLD") << c.what;
    EXPECT_EQ(std::filesystem::exists(part), !placed && outcome != "left beside") << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "Updater.exe.nodrel_prev"), outcome == "moved aside") << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "Updater.new.exe"), outcome == "left beside") << c.what;
    EXPECT_EQ(renames.attempts.value(), c.attempts) << c.what;
    EXPECT_EQ(renames.aside_attempts.value(), c.aside_attempts) << c.what;
  }
}

TEST(PutInPlace, StopEndsTheWaitForAHeldFile) {
  // Shared with the placing thread, which a failure leaves behind.
  struct Placing {
    TempDir dir;
    std::filesystem::path dest = dir.write("Game.pak", "OLD");
    std::filesystem::path part = dir.write("Game.pak.part", "NEW");
    ScriptedRenames renames{std::vector<int>(20, kSharing), false};
    PlacementOps ops = renames.ops(part, dest);
    StopFlag stop;
    std::promise<std::string> outcome;
  };
  const auto p = std::make_shared<Placing>();
  // Nothing but the stop can end this wait in time.
  p->ops.retry_pause = std::chrono::hours(1);
  auto outcome = p->outcome.get_future();
  std::thread placing([p] {
    try {
      put_in_place(p->part, p->dest, &p->stop, p->ops);
      p->outcome.set_value("(placed)");
    } catch (const Cancelled&) {
      p->outcome.set_value("(cancelled)");
    } catch (const Error& e) {
      p->outcome.set_value(e.message());
    }
  });
  EXPECT_TRUE(p->renames.attempts.wait_for(1));
  p->stop.raise();
  const bool ended = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!ended) {
    placing.detach();
    FAIL() << "still waiting after the stop";
  }
  placing.join();
  EXPECT_EQ(outcome.get(), "(cancelled)");
  EXPECT_EQ(p->renames.attempts.value(), 1);
  EXPECT_EQ(read_file_bytes(p->dest), "OLD");

  // Raised before the first attempt: that attempt is the only one.
  ScriptedRenames renames(std::vector<int>(20, kSharing), false);
  EXPECT_THROW(put_in_place(p->part, p->dest, &p->stop, renames.ops(p->part, p->dest)), Cancelled);
  EXPECT_EQ(renames.attempts.value(), 1);
  EXPECT_EQ(read_file_bytes(p->dest), "OLD");
}

TEST(IsOwnExecutable, OwnExecutableOnly) {
  const auto own = own_executable();
  EXPECT_TRUE(is_own_executable(own));
  // Reached another way: through its folder and a ".." step.
  EXPECT_TRUE(is_own_executable(own.parent_path() / ".." / own.parent_path().filename() / own.filename()));
  if (paths_ignore_case()) {
    std::string upper = path_to_utf8(own);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_own_executable(path_from_utf8(upper)));
  }
  TempDir dir;
  EXPECT_FALSE(is_own_executable(dir.write(path_to_utf8(own.filename()), "x")));
  EXPECT_FALSE(is_own_executable(dir / "missing.exe"));
  EXPECT_FALSE(is_own_executable(own.parent_path()));
  // A link of another name that leads to it is it; the name alone does not
  // tell.
  std::error_code no_links;
  std::filesystem::create_symlink(own, dir / "other-name.exe", no_links);
  if (!no_links) {
    EXPECT_TRUE(is_own_executable(dir / "other-name.exe"));
  }
}

}  // namespace
}  // namespace morvane
