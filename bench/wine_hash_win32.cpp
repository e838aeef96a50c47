// The comparison's ceiling under Wine (or on Windows): what the platform
// itself needs to hash every file of a game folder, the plain way, on two
// threads.
//   morvane-wine-hash ROOT MANIFEST
// Each thread takes the next listed file, opens it, reads it in 1 MiB
// pieces into a BCrypt MD5, closes it, and nothing else: no manifest
// checks, no locating, no reports. The list is read from the manifest
// before the clock starts. Prints one line: files, bytes, wall time, CPU
// time of this process. Exit status 1 when a file cannot be read or its
// digest is not the listed one (the figure would not be a ceiling of the
// same work).

#include <windows.h>

#include <bcrypt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_win32.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 2;
constexpr DWORD kPiece = 1 << 20;

struct Listed {
  std::wstring path;
  std::string md5;  // lower-case hex
};

std::vector<Listed> listed_files(const std::wstring& root, const std::wstring& manifest_file) {
  std::ifstream in(std::filesystem::path(manifest_file), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the manifest");
  std::stringstream text;
  text << in.rdbuf();
  const auto document = nlohmann::json::parse(text.str());
  std::vector<Listed> files;
  for (const auto& entry : document.at("files")) {
    std::wstring path = root + L"\\" + widen(entry.at("path").get<std::string>());
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    files.push_back({std::move(path), entry.at("md5").get<std::string>()});
  }
  return files;
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The file's MD5 as hex, or "" when it cannot be read; adds its size to
// `bytes`.
std::string md5_of(BCRYPT_ALG_HANDLE md5, const std::wstring& path, std::vector<unsigned char>& buffer,
                   std::uint64_t& bytes) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string digest;
  if (BCryptCreateHash(md5, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    DWORD n = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer.data(), kPiece, &n, nullptr)) && n > 0) {
      BCryptHashData(hash, buffer.data(), n, 0);
      bytes += n;
    }
    unsigned char out[16];
    if (ok && BCryptFinishHash(hash, out, sizeof out, 0) == 0) digest = hex(out, sizeof out);
    BCryptDestroyHash(hash);
  }
  CloseHandle(file);
  return digest;
}

double seconds(const FILETIME& t) {
  return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
         1e7;
}

int run(const std::wstring& root, const std::wstring& manifest) {
  const std::vector<Listed> files = listed_files(root, manifest);
  BCRYPT_ALG_HANDLE md5 = nullptr;
  if (BCryptOpenAlgorithmProvider(&md5, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0)
    throw std::runtime_error("no BCrypt MD5");
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::size_t> wrong{0};
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<unsigned char> buffer(kPiece);
      std::uint64_t bytes = 0;
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        if (md5_of(md5, files[i].path, buffer, bytes) != files[i].md5) ++wrong;
      total += bytes;
    });
  }
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  BCryptCloseAlgorithmProvider(md5, 0);
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  std::printf("ceiling: %zu files, %llu bytes, wall %.3f s, user %.3f s, kernel %.3f s, %zu not as listed\n",
              files.size(), static_cast<unsigned long long>(total.load()), wall, seconds(user),
              seconds(kernel), wrong.load());
  std::fflush(stdout);
  return wrong == 0 ? 0 : 1;
}

}  // namespace
}  // namespace morvane

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: morvane-wine-hash ROOT MANIFEST\n", stderr);
    return 2;
  }
  try {
    return morvane::run(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "morvane-wine-hash: %s\n", e.what());
    return 1;
  }
}
