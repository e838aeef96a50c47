/*
 * Checks the record from both sides: what reading accepts, and what writing leaves on disk when it
 * succeeds or fails. The tests use the real file name in a temporary folder, so they also hold the
 * name and the exact bytes of the format in place.
 */
#include "run/trust_state.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::read_file_bytes;
using testing_support::TempDir;

// Whatever is there that is not a record of ours means nothing accepted
// yet: a garbled file must not lock the player out of updates.
TEST(TrustState, AnythingButARecordIsNothingAccepted) {
  TempDir dir;
  const auto file = trust_state_path(dir.path());
  EXPECT_EQ(file, dir / "morvane_trust.json");
  EXPECT_EQ(read_accepted_sequence(file), std::nullopt) << "missing";
  // The last case is valid JSON with a usable sequence; its length alone, over 10000 bytes against
  // a limit of 4096, makes it nothing.
  const struct {
    const char* what;
    std::string bytes;
    std::optional<std::uint64_t> read;
  } cases[] = {
      {"a record", "{\"sequence\": 1800000000}\n", 1800000000},
      {"empty", "", std::nullopt},
      {"zero-filled by a power cut", std::string(24, '\0'), std::nullopt},
      {"garbage", "\x89PNG\r\n", std::nullopt},
      {"another shape", "[1800000000]", std::nullopt},
      {"a negative sequence", "{\"sequence\": -5}", std::nullopt},
      {"a sequence as text", "{\"sequence\": \"5\"}", std::nullopt},
      {"far too long", "{\"sequence\": 5, \"x\": \"" + std::string(10000, 'x') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    dir.write("morvane_trust.json", c.bytes);
    EXPECT_EQ(read_accepted_sequence(file), c.read) << c.what;
  }
  // The file has to go before a folder can take its name.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(read_accepted_sequence(file), std::nullopt) << "a folder";
}

TEST(TrustState, RecordIsWrittenWholeAndReadBack) {
  TempDir dir;
  const auto file = trust_state_path(dir.path());
  // An unreadable old record must not hinder the new one.
  dir.write("morvane_trust.json", "garbage");
  record_accepted_sequence(file, 1800000000);
  EXPECT_EQ(read_file_bytes(file), "{\"sequence\": 1800000000}\n");
  // The largest 64-bit value: it would not come back exact if it passed through a double.
  record_accepted_sequence(file, 18446744073709551615u);
  EXPECT_EQ(read_accepted_sequence(file), 18446744073709551615u);
  EXPECT_FALSE(std::filesystem::exists(dir / "morvane_trust.json.part"));
}

TEST(TrustState, RecordThatCannotBeWrittenFailsAndLeavesNothing) {
  TempDir dir;
  const auto file = trust_state_path(dir.path());
  // A folder that is not empty cannot be replaced by a file. The temporary file gets written and
  // the rename fails, which puts the cleanup to the test.
  std::filesystem::create_directories(file / "inside");
  EXPECT_THROW(record_accepted_sequence(file, 5), Error);
  EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dir / "morvane_trust.json.part"));
  // Here the failure comes earlier: without its parent folder the temporary file cannot be
  // created.
  EXPECT_THROW(record_accepted_sequence(dir / "no-such-folder" / "morvane_trust.json", 5), Error);
}

}  // namespace
}  // namespace morvane
