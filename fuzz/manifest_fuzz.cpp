// The manifest from the bytes of a response body to the checked entries, as
// a run takes it: the body's text and JSON, the document's shape, then each
// entry's comparison (in a game folder of its own) and its declared size.
// Each entry's pack slice is checked against the manifest's packs as the
// download stage does. Only Error may come out, never another exception or
// a crash.
#include <filesystem>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "fuzz/fuzz_support.h"
#include "run/comparison.h"
#include "run/download_stage.h"
#include "station/manifest.h"

namespace morvane {
namespace {

constexpr const char* kUrl = "http://127.0.0.1:9000/web/game_client/manifest.json";

// A game folder with a file, a folder and a file in it, so that entries can
// name what exists as well as what does not.
const std::filesystem::path& game_folder() {
  static const testing_support::TempDir folder;
  static const bool filled = [] {
    folder.write("a.txt", "a");
    std::filesystem::create_directory(folder.path() / "dir");
    folder.write("dir/b.bin", std::string(3, '\0'));
    return true;
  }();
  (void)filled;
  return folder.path();
}

// What the run writes to its log from the manifest.
void log_lines(const Manifest& manifest) {
  std::string line = "远程版本 " + manifest.version_token + "，共 " + std::to_string(manifest.files.size());
  if (manifest.md5_reused) line += *manifest.md5_reused + manifest.md5_recomputed;
  if (!is_valid_utf8(line)) fuzz::fail("a log line is not UTF-8", line);
}

void check_entries(const Manifest& manifest) {
  std::vector<DownloadItem> need;
  for (const auto& entry : manifest.files) {
    fuzz::expect_only_errors("check_one", [&] {
      CheckResult r = check_one(entry, game_folder());
      if (r.entry.pack && pack_slice_fits(*r.entry.pack, manifest.packs)) {
        const PackFile& pack = manifest.packs[r.entry.pack->pack];
        if (r.entry.pack->offset + r.entry.pack->stored > pack.size)
          fuzz::fail("a slice beyond its pack fits", pack.path);
      }
      need.push_back(DownloadItem{std::move(r.entry), {}});
    });
  }
  fuzz::expect_only_errors("download_total", [&] { download_total(need); });
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const std::string_view body = fuzz::as_text(data, size);

  // A status error's body goes into its message the same way.
  const std::string excerpt = first_code_points(decode_utf8_lossy(body), 800);
  if (!is_valid_utf8(excerpt)) fuzz::fail("the excerpt of an error body is not UTF-8", excerpt);

  fuzz::expect_only_errors("manifest", [&] {
    const Manifest manifest = read_manifest(parse_manifest_body(body, kUrl));
    log_lines(manifest);
    check_entries(manifest);
  });
  return 0;
}
