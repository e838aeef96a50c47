// The manifest's path rule: local_location in a game folder that holds
// links leading in, out, to nothing and round in a loop.
// A path is accepted only if what it names lies strictly inside the folder:
// resolved again from the answer, and as the system would take the path
// when the download makes the folders on the way and renames the file in.
#include <deque>
#include <filesystem>
#include <optional>

#include "base/resolve.h"
#include "fuzz/fuzz_support.h"
#include "run/comparison.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

struct Layout {
  testing_support::TempDir top;
  fs::path root = fuzz::make_linked_folder(top, "game");
};

const Layout& layout() {
  static const Layout l;
  return l;
}

// The folder the system ends up in when it makes `folder` the way a
// download does (each missing name made a folder, links followed as the
// system follows them); nothing when making it would fail at a link.
std::optional<fs::path> made_folder(const fs::path& folder) {
  const fs::path relative = folder.relative_path();
  std::deque<fs::path> todo(relative.begin(), relative.end());
  fs::path current = folder.root_path();
  int links = 0;
  while (!todo.empty()) {
    const fs::path name = todo.front();
    todo.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      current = current.parent_path();
      continue;
    }
    const fs::path next = current / name;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      current = next;  // a folder, a file, or a name the download makes a folder
      continue;
    }
    if (!fs::exists(next, ec) || ++links > 40) return std::nullopt;  // making the folder fails there
    const fs::path target = fs::read_symlink(next, ec);
    if (target.is_absolute()) current = target.root_path();
    const fs::path rest = target.relative_path();
    todo.insert(todo.begin(), rest.begin(), rest.end());
  }
  return current;
}

}  // namespace
}  // namespace morvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const fs::path& root = layout().root;
  const std::string path(fuzz::as_text(data, size));
  // A manifest's paths are JSON text: always UTF-8.
  if (!is_valid_utf8(path)) return 0;

  std::optional<fs::path> location;
  fuzz::expect_only_errors("local_location", [&] { location = local_location(root, path); });
  if (!location) return 0;

  std::error_code ec;
  const fs::path again = fs::weakly_canonical(*location, ec);
  if (ec || !path_is_within(again, root, false))
    fuzz::fail("accepted a path that resolves outside the game folder", path + " -> " + again.string());

  // The download writes the location itself.
  const fs::path& destination = *location;
  const auto name = destination.filename();
  const bool plain_name = !name.empty() && name != "." && name != "..";
  if (const auto folder = made_folder(plain_name ? destination.parent_path() : destination)) {
    const fs::path written = plain_name ? *folder / name : *folder;
    if (!path_is_within(written, root, false))
      fuzz::fail("accepted a path that a download would write outside the game folder",
                 path + " -> " + written.string());
  }
  return 0;
}
