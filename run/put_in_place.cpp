#include "run/put_in_place.h"

#include <system_error>

#include "base/error.h"
#include "base/game_root.h"
#include "base/replace_file.h"
#include "base/resolve.h"
#include "base/text.h"

namespace morvane {
namespace {

constexpr const char* kPreviousSuffix = ".nodrel_prev";

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* extra) {
  std::filesystem::path out = path;
  out += extra;
  return out;
}

bool exists_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace

std::string fallback_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name + ".new";
  return name.substr(0, dot) + ".new" + name.substr(dot);
}

std::vector<std::filesystem::path> own_files() {
  try {
    const auto exe = own_executable();
    return {exe, with_suffix(exe, kPreviousSuffix),
            exe.parent_path() / path_from_utf8(fallback_name(path_to_utf8(exe.filename())))};
  } catch (const std::exception&) {
    // Not knowing itself must not keep the game from starting.
    return {};
  }
}

bool is_own_executable(const std::filesystem::path& dest) {
  try {
    const auto a = resolve_path(dest);
    const auto b = own_executable();
    return path_is_within(a, b, true) && path_is_within(b, a, true);
  } catch (const std::exception&) {
    return false;
  }
}

void put_in_place(const std::filesystem::path& part, const std::filesystem::path& dest) {
  const int error = replace_file(part, dest);
  if (error == 0) return;
  if (!running_exe_blocks_rename(error) || !is_own_executable(dest)) throw rename_error(error, part, dest);

  // A running executable cannot be overwritten but can be renamed: the
  // program keeps running from the old file under its new name.
  const auto prev = with_suffix(dest, kPreviousSuffix);
  if (exists_quietly(prev)) remove_quietly(prev);
  if (replace_file(dest, prev) == 0 && replace_file(part, dest) == 0) return;

  std::error_code ec;
  if (!std::filesystem::is_regular_file(dest, ec) && exists_quietly(prev)) replace_file(prev, dest);
  const std::string name = path_to_utf8(dest.filename());
  const std::string new_name = fallback_name(name);
  const auto fallback = dest.parent_path() / path_from_utf8(new_name);
  if (exists_quietly(fallback)) remove_quietly(fallback);
  if (const int e = replace_file(part, fallback)) throw rename_error(e, part, fallback);
  throw Error("无法覆盖正在运行的启动器（WinError 5 拒绝访问）。\n新版本已写入：" +
              path_to_utf8(std::filesystem::path(fallback).make_preferred()) +
              "\n请关闭本程序后，删除或改名当前的 " + name + "，再将 " + new_name + " 改名为 " + name + "。");
}

}  // namespace morvane
