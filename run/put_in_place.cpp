#include "run/put_in_place.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/file_kind.h"
#include "base/game_root.h"
#include "base/path_key.h"
#include "base/remove_file.h"
#include "base/replace_file.h"
#include "base/resolve.h"
#include "base/stop_flag.h"
#include "base/text.h"
#include "station/protocol.h"

namespace morvane {
namespace {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view extra) {
  std::filesystem::path out = path;
  out += extra;
  return out;
}

bool exists_quietly(const std::filesystem::path& path) {
  try {
    return file_kind(path) != FileKind::kMissing;
  } catch (const Error&) {
    return false;
  }
}

// Placements in progress, so that the end of the program can wait for them.
struct Placements {
  std::mutex mutex;
  std::condition_variable idle;
  // Wakes placements that wait to try a held file again.
  std::condition_variable wake;
  int active = 0;
  bool stopped = false;
  std::function<void()> self_replacement_pause;
};

Placements& placements() {
  static Placements p;
  return p;
}

class PlacementInProgress {
 public:
  PlacementInProgress() {
    std::lock_guard<std::mutex> lock(placements().mutex);
    if (placements().stopped) throw Cancelled();
    ++placements().active;
  }
  ~PlacementInProgress() {
    std::lock_guard<std::mutex> lock(placements().mutex);
    if (--placements().active == 0) placements().idle.notify_all();
  }
  PlacementInProgress(const PlacementInProgress&) = delete;
  PlacementInProgress& operator=(const PlacementInProgress&) = delete;
};

void pause_between_renames() {
  std::function<void()> pause;
  {
    std::lock_guard<std::mutex> lock(placements().mutex);
    pause = placements().self_replacement_pause;
  }
  if (pause) pause();
}

// A scanner or backup tool usually lets go within a second or two.
constexpr int kBlockedRenameAttempts = 20;

// Waits before the next attempt on a held file, unless the run is stopped or
// the program ends meanwhile: then the player is not kept waiting for a file
// that will not be placed anyway.
void pause_before_retry(const StopFlag* stop, std::chrono::milliseconds pause) {
  // Registered outside the placements' lock: raising the flag takes the
  // flag's lock, then this one.
  StopFlag::Registration wake;
  if (stop) {
    wake = stop->on_raise([] {
      std::lock_guard<std::mutex> lock(placements().mutex);
      placements().wake.notify_all();
    });
  }
  bool cancelled = false;
  {
    std::unique_lock<std::mutex> lock(placements().mutex);
    cancelled = placements().wake.wait_for(
        lock, pause, [stop] { return placements().stopped || (stop && stop->raised()); });
  }
  if (cancelled) throw Cancelled();
}

// Tries a rename that another program blocks again for a while. Stops as
// soon as the failure is of another kind, the running executable's refusal
// included: once a scanner lets go of this program's own file, that refusal
// is what remains, and waiting would not change it.
int replace_when_released(const std::filesystem::path& part, const std::filesystem::path& dest, int error,
                          const StopFlag* stop, const PlacementOps& ops) {
  for (int attempt = 1; attempt < kBlockedRenameAttempts && error != 0 && !ops.running_image(error, dest) &&
                        ops.held_by_other_program(error, dest);
       ++attempt) {
    pause_before_retry(stop, ops.retry_pause);
    error = ops.rename(part, dest);
  }
  return error;
}

// Moves the running executable aside, trying again while another program
// (a scanner) holds it, as for any held file: which refusal a system reports
// first, the running image's or the scanner's, must not decide the outcome.
int move_aside_when_released(const std::filesystem::path& dest, const std::filesystem::path& prev,
                             const StopFlag* stop, const PlacementOps& ops) {
  int error = ops.rename(dest, prev);
  for (int attempt = 1;
       attempt < kBlockedRenameAttempts && error != 0 && ops.held_by_other_program(error, dest); ++attempt) {
    pause_before_retry(stop, ops.retry_pause);
    error = ops.rename(dest, prev);
  }
  return error;
}

// A running executable cannot be overwritten but can be renamed: the program
// keeps running from the old file under its new name. Should either rename
// fail, the new version is left beside the old one.
void move_running_exe_aside(const std::filesystem::path& part, const std::filesystem::path& dest,
                            const StopFlag* stop, const PlacementOps& ops) {
  const auto prev = with_suffix(dest, kPreviousSuffix);
  if (exists_quietly(prev)) remove_quietly(prev);
  if (move_aside_when_released(dest, prev, stop, ops) == 0) {
    pause_between_renames();
    if (ops.rename(part, dest) == 0) return;
  }

  if (!is_regular_file_quietly(dest) && exists_quietly(prev)) ops.rename(prev, dest);
  const std::string name = path_to_utf8(dest.filename());
  const std::string new_name = fallback_name(name);
  const auto fallback = dest.parent_path() / path_from_utf8(new_name);
  if (exists_quietly(fallback)) remove_quietly(fallback);
  if (const int e = ops.rename(part, fallback)) throw rename_error(e, part, fallback);
  throw Error("无法覆盖正在运行的启动器（WinError 5 拒绝访问）。\n新版本已写入：" +
              path_to_utf8(std::filesystem::path(fallback).make_preferred()) +
              "\n请关闭本程序后，删除或改名当前的 " + name + "，再将 " + new_name + " 改名为 " + name + "。");
}

}  // namespace

std::string file_in_use_message(const std::filesystem::path& dest, const Error& detail) {
  return "无法替换文件：" + path_to_utf8(std::filesystem::path(dest).make_preferred()) +
         "\n它正被其他程序占用（游戏可能仍在运行，或杀毒、备份软件正在读取它）。\n"
         "请关闭游戏后再次点击按钮。\n" +
         detail.message();
}

void stop_placements() {
  std::unique_lock<std::mutex> lock(placements().mutex);
  placements().stopped = true;
  placements().wake.notify_all();
  placements().idle.wait(lock, [] { return placements().active == 0; });
}

void set_self_replacement_pause(std::function<void()> pause) {
  std::lock_guard<std::mutex> lock(placements().mutex);
  placements().self_replacement_pause = std::move(pause);
}

std::string fallback_name(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string infix(kFallbackInfix);
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return name + infix;
  return name.substr(0, dot) + infix + name.substr(dot);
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

namespace {

// Resolved once: every downloaded file is checked against it, and resolving
// a path opens it (under Wine, several round trips to its server).
const std::optional<std::filesystem::path>& own_executable_once() {
  static const std::optional<std::filesystem::path> own = []() -> std::optional<std::filesystem::path> {
    try {
      return own_executable();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }();
  return own;
}

// Whether `dest` needs resolving to be told apart from `own`: only a name
// that is own's (letter case ignored where names ignore it), a link, or
// what may be a short alias of a name can lead to it. The rest, nearly
// every file of a build, are told apart by their text.
bool may_name(const std::filesystem::path& dest, const std::filesystem::path& own) {
  const auto name = dest.filename();
  if (name.empty() || name == "." || name == "..") return true;
  return path_key(name) == path_key(own.filename()) ||
         name.native().find('~') != std::filesystem::path::string_type::npos || is_link(dest);
}

}  // namespace

bool is_own_executable(const std::filesystem::path& dest) {
  const auto& own = own_executable_once();
  if (!own || !may_name(dest, *own)) return false;
  try {
    const auto a = resolve_path(dest);
    return path_is_within(a, *own, true) && path_is_within(*own, a, true);
  } catch (const std::exception&) {
    return false;
  }
}

bool refused_by_running_image(int rename_error, const std::filesystem::path& dest) {
  return running_exe_blocks_rename(rename_error) && is_own_executable(dest);
}

void put_in_place(const std::filesystem::path& part, const std::filesystem::path& dest, const StopFlag* stop,
                  const PlacementOps& ops) {
  const PlacementInProgress in_progress;
  const int error = replace_when_released(part, dest, ops.rename(part, dest), stop, ops);
  if (error == 0) return;
  if (ops.running_image(error, dest)) return move_running_exe_aside(part, dest, stop, ops);
  if (ops.held_by_other_program(error, dest))
    throw Error(file_in_use_message(dest, rename_error(error, part, dest)));
  throw rename_error(error, part, dest);
}

}  // namespace morvane
