// The station's mapping from a request target to a file of the build. The
// build folder holds links (one leading in, some leading out, one to the
// station's own digest cache, which lives inside the folder here). Whatever
// the target, the answer is a regular file strictly inside the folder and
// never the cache; and a target the station accepts is one the updater
// would send for the same path.
#include <algorithm>
#include <filesystem>

#include "base/resolve.h"
#include "fuzz/fuzz_support.h"
#include "station/address.h"
#include "tools/station/published_build.h"
#include "tools/station/served_path.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

struct Station {
  testing_support::TempDir top;
  fs::path dir = fuzz::make_linked_folder(top, "build");
  PublishedBuild build;

  Station() : build(options(top, dir)) {
    build.manifest();  // writes the cache
    if (!fs::is_regular_file(build.cache_file())) fuzz::fail("the digest cache was not written");
    fs::create_symlink(".digests.json", dir / "cache_link");
  }

  static PublishedBuild::Options options(const testing_support::TempDir& top, const fs::path& dir) {
    top.write("build/\xE4\xB8\xAD \xE6\x96\x87.pak", "c");
    PublishedBuild::Options o;
    o.dir = dir;
    o.cache_file = dir / ".digests.json";
    o.hash_threads = 1;
    return o;
  }
};

Station& station() {
  static Station s;
  return s;
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const std::string_view request = fuzz::as_text(data, size);
  const PublishedBuild& build = station().build;

  // As the server routes it.
  const std::string_view target = request.substr(0, request.find('?'));
  const auto segments = decode_game_path(target);
  if (!segments) return 0;

  std::string joined;
  for (const auto& s : *segments) joined += (joined.empty() ? "" : "/") + s;
  const std::string base = "http://127.0.0.1:9000";
  const auto sent = decode_game_path(file_url(base, joined).substr(base.size()));
  if (sent != segments) fuzz::fail("the updater's address for the path decodes to other segments", joined);

  const auto file = served_file(build.root(), *segments, build.private_files());
  if (!file) return 0;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(*file, ec);
  if (ec || !path_is_within(real, build.root(), false) || !fs::is_regular_file(real, ec))
    fuzz::fail("served something that is not a file inside the folder", joined + " -> " + real.string());
  const auto& hidden = build.private_files();
  if (std::find(hidden.begin(), hidden.end(), real) != hidden.end())
    fuzz::fail("served the digest cache", joined);
  return 0;
}
