// Times downloads through WinHTTP, to be run under Wine (or on Windows)
// against a local HTTP server that serves a benchmark data set:
//   morvane-wine-download peer BASE MANIFEST      synchronous WinHTTP, 256 KiB reads
//   morvane-wine-download fetch BASE MANIFEST [no-session]
//       open_url, 256 KiB reads, bodies dropped
//   morvane-wine-download download BASE MANIFEST DIR [no-session]
//       download_all + download_file, as a run downloads (checking the
//       SHA-256 of each file whose entry names one, as a signed build's)
// Every listed file is fetched from BASE + "/web/game_client/" + its path,
// eight at a time; the engine's requests share one HttpSession, as a run's
// do, unless "no-session" is given. "peer" is WinHTTP used the plain way (a
// session of its own per request, no proxy lookup, synchronous calls): the
// figure the engine is measured against. Prints one line: wall time, CPU
// time of this process, bytes, peak working set. Exit status 1 on an error.

#include <windows.h>

#include <psapi.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/resolve.h"
#include "base/text_win32.h"
#include "bench/null_host.h"
#include "net/open_url.h"
#include "run/comparison.h"
#include "run/download_file.h"
#include "run/download_stage.h"
#include "station/address.h"
#include "station/manifest.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = kDownloadWorkers;

// Every listed file, as the comparison of an empty folder `root` would find
// it.
std::vector<DownloadItem> listed_files(const std::string& manifest_file,
                                       const std::filesystem::path& root = std::filesystem::current_path()) {
  std::ifstream in(std::filesystem::path(widen(manifest_file)), std::ios::binary);
  if (!in) throw Error("cannot read " + manifest_file);
  std::stringstream text;
  text << in.rdbuf();
  const Manifest manifest = read_manifest(nlohmann::json::parse(text.str()));
  LocalLocator locator(resolve_path(root));
  std::vector<DownloadItem> items;
  for (const auto& entry : manifest.files) items.push_back(check_entry(entry, locator));
  return items;
}

double seconds(const FILETIME& t) {
  return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
         1e7;
}

void report(const char* mode, std::size_t files, std::uint64_t bytes, Clock::time_point start) {
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf(
      "%s: %zu files, %llu bytes, wall %.3f s, user %.3f s, kernel %.3f s, peak working set %.1f MiB\n", mode,
      files, static_cast<unsigned long long>(bytes), wall, seconds(user), seconds(kernel),
      static_cast<double>(memory.PeakWorkingSetSize) / 1048576.0);
  std::fflush(stdout);
}

// One GET the plain synchronous way; the body's size, or -1.
long long peer_get(const std::wstring& url, std::vector<char>& buffer) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return -1;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                            std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  long long total = -1;
  HINTERNET session = WinHttpOpen(L"MorvaneUpdater/2.1", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connect = session ? WinHttpConnect(session, host.c_str(), parts.nPort, 0) : nullptr;
  HINTERNET request = connect ? WinHttpOpenRequest(connect, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                   WINHTTP_DEFAULT_ACCEPT_TYPES, 0)
                              : nullptr;
  if (request &&
      WinHttpSendRequest(request, L"Connection: close\r\n", static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA,
                         0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    total = 0;
    DWORD n = 0;
    while (WinHttpReadData(request, buffer.data(), static_cast<DWORD>(buffer.size()), &n) && n > 0)
      total += n;
  }
  if (request) WinHttpCloseHandle(request);
  if (connect) WinHttpCloseHandle(connect);
  if (session) WinHttpCloseHandle(session);
  return total;
}

int peer(const std::string& station, const std::vector<DownloadItem>& items) {
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<char> buffer(kDownloadPiece);
      for (std::size_t i; (i = next.fetch_add(1)) < items.size();) {
        const long long n = peer_get(widen(file_url(station, items[i].entry.path)), buffer);
        if (n < 0) {
          std::fprintf(stderr, "peer: %s failed (%lu)\n", items[i].entry.path.c_str(), GetLastError());
          failed = true;
        } else {
          bytes += static_cast<std::uint64_t>(n);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  report("peer", items.size(), bytes, start);
  return failed ? 1 : 0;
}

int fetch(const std::string& station, const std::vector<DownloadItem>& items, HttpSession* session) {
  std::atomic<std::uint64_t> bytes{0};
  const auto start = Clock::now();
  NullHost host("");
  download_all(host, items, [&](const DownloadItem& item) {
    HttpRequest request;
    request.url = file_url(station, item.entry.path);
    request.timeout = kFileTimeout;
    request.session = session;
    auto response = open_url(request);
    const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadPiece);
    while (const std::size_t n = response->read(buffer.get(), kDownloadPiece)) bytes += n;
  });
  report("fetch", items.size(), bytes, start);
  return 0;
}

int download(const std::string& station, const std::vector<DownloadItem>& items, HttpSession* session) {
  const auto start = Clock::now();
  NullHost host("");
  download_all(host, items, [&](const DownloadItem& item) {
    // A manifest that names SHA-256 digests (a signed build's) is checked
    // against them too, as a run with a public key does.
    download_file(station, item.entry.path, item.location, expected_digests(item.entry, true),
                  item.entry.body_limit, kFileTimeout, nullptr, session);
  });
  report("download", items.size(), download_total(items), start);
  return 0;
}

int run(std::vector<std::string> args) {
  const bool shared = args.empty() || args.back() != "no-session";
  if (!shared) args.pop_back();
  HttpSession session;
  HttpSession* const chosen = shared ? &session : nullptr;
  if (args.size() == 3 && args[0] == "peer") return peer(args[1], listed_files(args[2]));
  if (args.size() == 3 && args[0] == "fetch") return fetch(args[1], listed_files(args[2]), chosen);
  if (args.size() == 4 && args[0] == "download") {
    return download(args[1], listed_files(args[2], std::filesystem::path(widen(args[3]))), chosen);
  }
  std::fprintf(stderr,
               "usage: morvane-wine-download peer BASE MANIFEST | fetch BASE MANIFEST [no-session]"
               " | download BASE MANIFEST DIR [no-session]\n");
  return 2;
}

}  // namespace
}  // namespace morvane

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morvane::narrow(argv[i]));
  try {
    return morvane::run(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morvane-wine-download: %s\n", e.what());
    return 1;
  }
}
