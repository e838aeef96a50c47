// Writes "fakegame-record.txt" beside its own file: its working folder, the
// number of its arguments and each of them (and on Windows its raw command
// line), one per line. The record appears whole, by rename.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::string utf8(const std::filesystem::path& p) {
  const auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

int record(const std::filesystem::path& exe, const std::vector<std::string>& args, const std::string& raw) {
  const auto folder = exe.parent_path();
  std::string text =
      "cwd=" + utf8(std::filesystem::current_path()) + "\nargs=" + std::to_string(args.size()) + "\n";
#ifndef _WIN32
  text += "ppid=" + std::to_string(getppid()) + "\n";
#endif
  for (const auto& a : args) text += "arg=" + a + "\n";
  if (!raw.empty()) text += "raw=" + raw + "\n";
  const auto temp = folder / "fakegame-record.tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return 1;
  }
  std::error_code ec;
  std::filesystem::rename(temp, folder / "fakegame-record.txt", ec);
  return ec ? 1 : 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, 32768);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(std::filesystem::path(argv[i])));
  return record(std::filesystem::path(std::wstring(buffer, n)), args,
                utf8(std::filesystem::path(GetCommandLineW())));
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return record(std::filesystem::read_symlink("/proc/self/exe"), args, "");
}
#endif
