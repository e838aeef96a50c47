#include "run/download_file.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/file_writer.h"
#include "base/md5.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "station/address.h"
#include "station/manifest_entry.h"
#include "tests/temp_dir.h"
#include "tests/scripted_station.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file_bytes;
using testing_support::Reply;
using testing_support::TempDir;
using testing_support::ScriptedStation;

class DownloadFile : public ::testing::Test {
 protected:
  // Downloads `path` as the run would for a manifest entry with this size
  // (null: none) and digest; the error's message, empty when it succeeded.
  std::string download(const std::string& path, const nlohmann::json& size, const std::string& bytes) {
    const ManifestEntry entry =
        read_manifest_entry({{"path", path}, {"md5", md5_hex(bytes)}, {"size", size}});
    try {
      download_file(station.base(), path, dir / path, entry.md5, entry.body_limit, 20s);
      return "";
    } catch (const Error& e) {
      return e.message();
    }
  }

  std::filesystem::path part_of(const std::string& path) const {
    std::filesystem::path part = dir / path;
    part += ".part";
    return part;
  }

  ScriptedStation station;
  TempDir dir;
};

const std::string kFile = "0123456789";

struct LongBody {
  const char* name;
  nlohmann::json size;  // as the manifest gives it
  Reply reply;
  // The bytes kept of the body when it is refused; empty: it is put in place.
  std::string kept;
};

const LongBody kLongBodies[] = {
    {"endless", 10, Reply(kFile).repeated_endlessly(), kFile + "0"},
    {"longer_than_listed", 10, Reply(kFile + "abc"), kFile + "a"},
    // One byte past the size is still read: the digest, not the size,
    // decides what a file is.
    {"one_byte_past_the_size", 9, Reply(kFile), ""},
    // Only a number bounds the body.
    {"size_as_text", "5", Reply(kFile), ""},
    {"no_size", nullptr, Reply(kFile), ""},
    // An empty file is bounded like any other: an endless body for it stops
    // after one byte.
    {"endless_for_an_empty_file", 0, Reply(kFile).repeated_endlessly(), "0"},
};

class LongBodyTest : public DownloadFile, public ::testing::WithParamInterface<LongBody> {};

TEST_P(LongBodyTest, IsCutOneBytePastTheSizeAndFailsItsDigest) {
  const LongBody& c = GetParam();
  dir.write("Paks/a.pak", "old");
  station.route(file_url("", "Paks/a.pak"), c.reply);
  const std::string message = download("Paks/a.pak", c.size, kFile);
  if (c.kept.empty()) {
    EXPECT_EQ(message, "");
    EXPECT_EQ(read_file_bytes(dir / "Paks/a.pak"), kFile);
  } else {
    EXPECT_EQ(message, digest_mismatch_message("Paks/a.pak", md5_hex(c.kept), md5_hex(kFile)));
    EXPECT_EQ(read_file_bytes(dir / "Paks/a.pak"), "old");
  }
  EXPECT_EQ(file_kind(part_of("Paks/a.pak")), FileKind::kMissing);
}

INSTANTIATE_TEST_SUITE_P(Cases, LongBodyTest, ::testing::ValuesIn(kLongBodies),
                         [](const auto& info) { return std::string(info.param.name); });

// Lifts the simulated full disk however the test ends.
struct FullDiskAfter {
  explicit FullDiskAfter(std::uint64_t bytes) { simulate_full_disk_after(bytes); }
  ~FullDiskAfter() { simulate_full_disk_after(std::nullopt); }
};

TEST_F(DownloadFile, FullDiskFailsNamingTheFileAndKeepsTheOldOne) {
  const std::string fresh(300000, 'n');
  dir.write("Paks/a.pak", "old");
  station.serve(file_url("", "Paks/a.pak"), fresh);
  {
    const FullDiskAfter full(100000);
    EXPECT_EQ(download("Paks/a.pak", fresh.size(), fresh),
              "下载失败：Paks/a.pak\n" +
                  system_error(disk_full_error(), path_to_utf8(part_of("Paks/a.pak"))).message());
  }
  EXPECT_EQ(read_file_bytes(dir / "Paks/a.pak"), "old");
  EXPECT_EQ(file_kind(part_of("Paks/a.pak")), FileKind::kMissing);

  // With room again, the next attempt puts it in place.
  EXPECT_EQ(download("Paks/a.pak", fresh.size(), fresh), "");
  EXPECT_EQ(read_file_bytes(dir / "Paks/a.pak"), fresh);
}

}  // namespace
}  // namespace morvane
