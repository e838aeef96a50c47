// Runs one stage of the real engine on a benchmark data set and exits, so
// that a timer outside can compare it with other tools:
//   morvane-bench generate SET DIR
//   morvane-bench generate-patch MIXED_DIR DIR  (prints the changed paths)
//   morvane-bench compare MANIFEST DIR
//   morvane-bench download BASE MANIFEST DIR
//   morvane-bench fetch BASE MANIFEST        (the requests alone, bodies dropped)
//   morvane-bench noop BASE DIR LAUNCH
//   morvane-bench update BASE DIR LAUNCH     (the whole run, something to download)
// Reports go nowhere; one summary line (with the peak resident memory) goes
// to standard error. Exit status 0 when the stage did what the data set
// says it must, 1 on an error, 3 when the outcome was not the expected one.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/ecdsa_p256.h"
#include "base/error.h"
#include "base/file_io.h"
#include "base/resolve.h"
#include "bench/dataset.h"
#include "bench/null_host.h"
#include "run/comparison.h"
#include "run/download_file.h"
#include "run/download_stage.h"
#include "run/run_update.h"
#include "station/address.h"
#include "station/manifest.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

Manifest manifest_from_file(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Error("cannot read " + file);
  std::stringstream text;
  text << in.rdbuf();
  return read_manifest(nlohmann::json::parse(text.str()));
}

// Every listed file, as the comparison of an empty folder would find it.
std::vector<DownloadItem> listed_items(const Manifest& manifest, const std::filesystem::path& root) {
  LocalLocator locator(resolve_path(root));
  std::vector<DownloadItem> items;
  for (const auto& entry : manifest.files) items.push_back(check_entry(entry, locator));
  return items;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void summary(const std::string& stage, std::size_t files, Clock::time_point start, const std::string& extra) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cerr << "morvane-bench " << stage << ": " << files << " files, " << seconds << " s, peak_rss_kib "
            << peak_rss_kib() << (extra.empty() ? "" : ", " + extra) << "\n";
}

int usage() {
  std::cerr
      << "usage: morvane-bench generate SET DIR | compare MANIFEST DIR | download BASE MANIFEST DIR"
         " | fetch BASE MANIFEST | noop BASE DIR LAUNCH [PUBLIC_KEY] | update BASE DIR LAUNCH [PUBLIC_KEY]"
         " | generate-patch MIXED_DIR DIR\n";
  return 2;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& stage = args[0];
  const auto start = Clock::now();

  if (stage == "generate" && args.size() == 3) {
    const auto files = plan_dataset(args[1]);
    write_dataset(files, args[2]);
    summary(stage, files.size(), start, "");
    return 0;
  }

  if (stage == "generate-patch" && args.size() == 3) {
    const auto edits = write_patch_dataset(args[1], args[2]);
    for (const auto& edit : edits) std::cout << edit.path << "\n";
    summary(stage, edits.size(), start, "");
    return 0;
  }

  if (stage == "compare" && args.size() == 3) {
    Manifest manifest = manifest_from_file(args[1]);
    NullHost host("");
    const std::size_t count = manifest.files.size();
    const Comparison result = compare_files(host, std::move(manifest.files), args[2]);
    summary(stage, count, start,
            std::to_string(result.consistent) + " consistent, " + std::to_string(result.need.size()) +
                " to download, " + std::to_string(hash_workers()) + " workers");
    return result.need.empty() ? 0 : 3;
  }

  if (stage == "download" && args.size() == 4) {
    const std::string& station = args[1];
    const Manifest manifest = manifest_from_file(args[2]);
    const std::filesystem::path root = args[3];
    const std::vector<DownloadItem> need = listed_items(manifest, root);
    NullHost host("");
    download_all(host, need, [&](const DownloadItem& item) {
      download_file(station, item.entry.path, item.location, item.entry.md5, item.entry.body_limit);
    });
    summary(stage, need.size(), start, std::to_string(download_total(need)) + " bytes");
    return 0;
  }

  if (stage == "fetch" && args.size() == 3) {
    const std::string& station = args[1];
    const Manifest manifest = manifest_from_file(args[2]);
    const std::vector<DownloadItem> need = listed_items(manifest, std::filesystem::current_path());
    std::atomic<std::uint64_t> bytes{0};
    NullHost host("");
    download_all(host, need, [&](const DownloadItem& item) {
      HttpRequest request;
      request.url = file_url(station, item.entry.path);
      request.timeout = kFileTimeout;
      const auto response = open_url(request);
      const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadPiece);
      while (const std::size_t n = response->read(buffer.get(), kDownloadPiece)) bytes += n;
    });
    summary(stage, need.size(), start, std::to_string(bytes.load()) + " bytes");
    return bytes.load() == download_total(need) ? 0 : 3;
  }

  if ((stage == "noop" || stage == "update") && (args.size() == 4 || args.size() == 5)) {
    NullHost host(args[3]);
    RunOptions options;
    options.station = args[1];
    options.game_root = args[2];
    // With a public key, as an updater built with one runs a signed build.
    if (args.size() == 5) {
      options.manifest_key = p256_public_key_from_pem(read_whole_file(args[4]));
      if (!options.manifest_key) throw Error("not a P-256 public key: " + args[4]);
    }
    run_update(host, options);
    summary(stage, 0, start, std::to_string(host.lines()) + " log lines, ended with " + host.last_marker());
    const char* expected = stage == "noop" ? "=== 无需更新，已启动 ===" : "=== 更新完成，已启动游戏 ===";
    return host.last_marker() == expected ? 0 : 3;
  }
  return usage();
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  try {
    return morvane::run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "morvane-bench: " << e.what() << "\n";
    return 1;
  }
}
