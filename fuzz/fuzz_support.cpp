#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace morvane::fuzz {

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n*** fuzz property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "*** %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

std::pair<std::string_view, std::string_view> split_at_nul(std::string_view input) {
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, {}};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

std::filesystem::path make_linked_folder(const testing_support::TempDir& top, std::string_view name) {
  namespace fs = std::filesystem;
  const std::string folder_name(name);
  const fs::path folder = top / folder_name;
  top.write(folder_name + "/a.txt", "a");
  top.write(folder_name + "/sub/b.txt", "b");
  top.write("outside/secret.txt", "s");
  top.write(folder_name + "x/a.txt", "x");
  fs::create_symlink("sub/b.txt", folder / "in_file");
  fs::create_directory_symlink("sub", folder / "in_dir");
  fs::create_directory_symlink("../outside", folder / "out_dir");
  fs::create_symlink("../outside/secret.txt", folder / "out_file");
  fs::create_symlink("../outside/none", folder / "out_nothing");
  fs::create_directory_symlink("..", folder / "up");
  fs::create_directory_symlink(".", folder / "self");
  return folder;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read", file.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace morvane::fuzz
