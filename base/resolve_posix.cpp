#include <system_error>

#include "base/error.h"
#include "base/resolve.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

Error resolve_error(const std::error_code& ec, const fs::path& path) {
  return Error(ec.message() + ": '" + path_to_utf8(path) + "'");
}

bool is_absence(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

bool has_dot_dot(const fs::path& path) {
  for (const auto& name : path)
    if (name == "..") return true;
  return false;
}

// Name by name, as the system walks the path once every missing name on
// the way has been made a folder (as a download makes them): a ".." after a
// missing name leads back to where that name would be, and links found
// beyond it are followed.
fs::path resolve_stepwise(const fs::path& absolute, const fs::path& shown) {
  std::error_code ec;
  fs::path resolved = absolute.root_path();
  std::size_t missing = 0;  // names at the end of `resolved` that do not exist
  for (const auto& name : absolute.relative_path()) {
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // `resolved` holds no links, so its parent is where ".." leads.
      if (missing > 0) --missing;
      resolved = resolved.parent_path();
      continue;
    }
    const fs::path next = resolved / name;
    if (missing > 0) {
      resolved = next;
      ++missing;
      continue;
    }
    const auto status = fs::symlink_status(next, ec);
    if (ec && !is_absence(ec)) throw resolve_error(ec, shown);
    if (fs::is_symlink(status)) {
      fs::path target = fs::canonical(next, ec);
      if (!ec) {
        resolved = std::move(target);
        continue;
      }
      // A link to nothing stands as written, as a missing name would.
      if (!is_absence(ec)) throw resolve_error(ec, shown);
    }
    resolved = next;
    if (!fs::exists(status)) ++missing;
  }
  // "a.txt/", "a.txt/." and "a.txt/x/.." name no file, so they must not
  // resolve to one.
  const auto last = absolute.filename();
  if ((last.empty() || last == "." || last == "..") && !fs::is_directory(resolved, ec)) resolved /= "";
  return resolved;
}

}  // namespace

bool paths_ignore_case() { return false; }

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::error_code ec;
  const auto absolute = fs::absolute(path, ec);
  if (ec) throw resolve_error(ec, path);
  // weakly_canonical applies everything after the first missing name to the
  // text alone; a ".." there would step over names that may be links.
  if (has_dot_dot(absolute)) return resolve_stepwise(absolute, path);
  auto resolved = fs::weakly_canonical(absolute, ec);
  if (ec) throw resolve_error(ec, path);
  return resolved;
}

}  // namespace morvane
