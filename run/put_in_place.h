#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/replace_file.h"
#include "base/stop_flag.h"

namespace morvane {

// Whether a failed rename may only mean that another program holds the
// destination open (the game still running, a virus scanner, a backup
// tool), so that trying again shortly can succeed: a sharing or lock
// violation on Windows, or access denied onto a plain, writable file;
// never elsewhere.
bool rename_blocked_by_other_program(int rename_error, const std::filesystem::path& dest);

// Whether a failed rename onto `dest` was refused because `dest` is this
// program's own running executable, which can be moved aside instead.
bool refused_by_running_image(int rename_error, const std::filesystem::path& dest);

// What placing a file rests on. Tests put a scripted sequence of outcomes
// in place of the system's.
struct PlacementOps {
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename = replace_file;
  std::function<bool(int, const std::filesystem::path&)> held_by_other_program =
      rename_blocked_by_other_program;
  std::function<bool(int, const std::filesystem::path&)> running_image = refused_by_running_image;
  // Between attempts on a file another program holds.
  std::chrono::milliseconds retry_pause{100};
};

// Puts a completed, verified temporary file in place of `dest` by a replacing
// rename. When `dest` is this program's own running executable on Windows,
// the old one is moved aside to "{name}.nodrel_prev" and the new one takes its
// name; should that fail, the new version is left as "{stem}.new{suffix}"
// and the error tells the player how to finish by hand. A destination that
// another program holds is tried again for about two seconds; raising
// `stop` ends that at once with Cancelled. Every failure leaves `dest` as it
// was.
void put_in_place(const std::filesystem::path& part, const std::filesystem::path& dest,
                  const StopFlag* stop = nullptr, const PlacementOps& ops = {});

// For the end of the program while a run may still be placing files: waits
// until no placement is in progress (a self-replacement's two renames, or
// the rename back, always complete; a wait for a held file ends at once)
// and lets no other start; later calls of put_in_place throw Cancelled.
void stop_placements();

// For tests: runs between moving the running executable aside and putting
// the new one in its place.
void set_self_replacement_pause(std::function<void()> pause);

// Whether `dest` is this program's own executable (both resolved; letter case
// ignored on Windows). A path that cannot be resolved is not.
bool is_own_executable(const std::filesystem::path& dest);

// "{stem}.new{suffix}", the suffix being the part from the last "." when
// that dot is neither the first nor the last character.
std::string fallback_name(const std::string& name);

// The message for a destination that stayed held by another program.
std::string file_in_use_message(const std::filesystem::path& dest, const Error& detail);

// This program's own executable and the two files its replacement may leave
// beside it ("{name}.nodrel_prev", "{stem}.new{suffix}"): none of them is the
// game. None when the executable cannot be told.
std::vector<std::filesystem::path> own_files();

// Whether a failed rename onto the running executable (this system error) is
// the case the executable can be moved aside for: access denied on Windows;
// never elsewhere.
bool running_exe_blocks_rename(int rename_error);

}  // namespace morvane
