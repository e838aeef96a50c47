#include <sys/stat.h>

#include <gtest/gtest.h>

#include <sstream>

#include "base/file_io.h"
#include "base/text.h"
#include "station/manifest_signature.h"
#include "tests/temp_dir.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/run_cli_for_test.h"
#include "tools/station/station_cli.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using testing_support::run_cli;
using testing_support::TempDir;

unsigned mode_of(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// Runs with the process's umask set to `mask`, whatever the test runner's.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The private key is its owner's alone from the moment it exists, however
// open the umask; a pair is replaced only when asked.
TEST(KeygenTest, MakesAPairOnlyItsOwnerCanSignWith) {
  const Umask open_umask(0);
  TempDir tmp;
  const fs::path dir = tmp / "keys/new";
  const fs::path key = dir / "manifest-signing.key";
  const fs::path pub = dir / "manifest-signing.pub";
  const auto made = run_cli({"keygen", "--out", path_to_utf8(dir)});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(pub), 0644u);
  const auto public_key = p256_public_key_from_pem(read_whole_file(pub));
  ASSERT_TRUE(public_key);
  EXPECT_TRUE(manifest_signed_by("{}", ManifestSigner::load(key).sign("{}"), *public_key));

  const std::string old_key = read_whole_file(key);
  const std::string old_pub = read_whole_file(pub);
  const auto refused = run_cli({"keygen", "--out", path_to_utf8(dir)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "morvane-station: '" + path_to_utf8(key) +
                             "' exists already; --force replaces the key pair (updaters built with the old "
                             "public key then refuse every manifest the new key signs)\n");
  // With only the public half left, no new private half appears beside it.
  fs::remove(key);
  EXPECT_EQ(run_cli({"keygen", "--out", path_to_utf8(dir)}).status, 1);
  EXPECT_FALSE(fs::exists(key));
  EXPECT_EQ(read_whole_file(pub), old_pub);

  // --force replaces both, the private key again readable by its owner only
  // even where a looser file stood.
  tmp.write("keys/new/manifest-signing.key", old_key);
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const auto replaced = run_cli({"keygen", "--out", path_to_utf8(dir), "--force"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(read_whole_file(key), old_key);
  EXPECT_EQ(mode_of(key), 0600u);
  const auto new_public_key = p256_public_key_from_pem(read_whole_file(pub));
  ASSERT_TRUE(new_public_key);
  EXPECT_NE(*new_public_key, *public_key);
  EXPECT_TRUE(manifest_signed_by("{}", ManifestSigner::load(key).sign("{}"), *new_public_key));
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_TRUE(entry.path() == key || entry.path() == pub) << entry.path();  // no temporary left
}

}  // namespace
}  // namespace morvane
