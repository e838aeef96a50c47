#include "tools/station/build_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "base/resolve.h"
#include "base/text.h"
#include "station/protocol.h"
#include "tools/station/publish_rules.h"
#include "tools/station/quoted.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

// The relative path as it is; whether it can be published is judged over
// the whole build at once, so that the maker sees every name to fix.
std::string relative_name(const fs::path& root, const fs::path& file) {
  std::string out;
  for (const auto& part : file.lexically_relative(root)) {
    if (!out.empty()) out += '/';
    out += path_to_utf8(part);
  }
  return out;
}

bool is_excluded(const fs::path& file, const std::vector<fs::path>& excluded) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const fs::path& x) { return path_is_within(file, x, true); });
}

}  // namespace

BuildScan scan_build(const fs::path& root, const std::vector<fs::path>& excluded) {
  BuildScan scan;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  const fs::recursive_directory_iterator end;
  fs::path last = root;  // where an error of the next step comes from
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    last = file;
    const fs::file_status own = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(own)) continue;
    if (fs::is_symlink(own)) {
      std::error_code link_ec;
      const fs::path target = fs::canonical(file, link_ec);
      if (link_ec || !path_is_within(target, root, false) || !fs::is_regular_file(target, link_ec) ||
          is_excluded(target, excluded)) {
        scan.skipped.push_back(decode_utf8_lossy(relative_name(root, file)));
        continue;
      }
    } else if (!fs::is_regular_file(own)) {
      scan.skipped.push_back(decode_utf8_lossy(relative_name(root, file)));
      continue;
    }
    if (is_excluded(file, excluded)) continue;
    std::error_code gone;
    if (!fs::exists(file, gone)) continue;  // deleted since it was listed: not part of the build any more
    ScannedFile scanned{relative_name(root, file), file, stamp_file(file)};
    // The manifest and its signature live at these addresses; a file of
    // either name could never be fetched and the updater would take the
    // manifest or its signature for it.
    if (scanned.path == kManifestName)
      throw Error(
          "the build folder holds a file named manifest.json, whose address the manifest itself "
          "takes; move or rename it: " +
          quoted(file));
    if (scanned.path == std::string(kManifestName) + std::string(kSignatureSuffix))
      throw Error(
          "the build folder holds a file named manifest.json.sig, whose address the manifest's signature "
          "takes; move or rename it: " +
          quoted(file));
    scan.files.push_back(std::move(scanned));
  }
  if (ec) {
    std::error_code ignored;
    if (!fs::is_directory(fs::symlink_status(last, ignored))) last = last.parent_path();
    throw Error("cannot read folder " + quoted(last) + ": " + ec.message());
  }
  std::vector<std::string> paths;
  for (const auto& f : scan.files) paths.push_back(f.path);
  if (const auto problems = name_problems(paths); !problems.empty()) {
    std::string message = "cannot publish the build folder " + quoted(root) +
                          ": a Windows game folder cannot hold these names, or the updater would misread "
                          "them; rename them:";
    for (const auto& line : problems) message += "\n  " + line;
    throw Error(message);
  }
  std::sort(scan.files.begin(), scan.files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.path < b.path; });
  std::sort(scan.skipped.begin(), scan.skipped.end());
  return scan;
}

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp stamp_file(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    throw Error("cannot examine " + quoted(file) + ": " + std::generic_category().message(errno));
  FileStamp stamp;
  stamp.size = static_cast<std::uintmax_t>(st.st_size);
  stamp.mtime = nanoseconds(st.st_mtim);
  stamp.ctime = nanoseconds(st.st_ctim);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

}  // namespace morvane
