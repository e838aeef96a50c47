#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace morvane {

// Puts a completed, verified temporary file in place of `dest` by a replacing
// rename. When `dest` is this program's own running executable on Windows,
// the old one is moved aside to "{name}.nodrel_prev" and the new one takes its
// name; should that fail, the new version is left as "{stem}.new{suffix}"
// and the error tells the player how to finish by hand. Every failure leaves
// `dest` as it was.
void put_in_place(const std::filesystem::path& part, const std::filesystem::path& dest);

// For the end of the program while a run may still be placing files: waits
// until no placement is in progress (a self-replacement's two renames, or
// the rename back, always complete) and lets no other start; later calls of
// put_in_place throw Cancelled.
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

// Whether a failed rename may only mean that another program holds the
// destination open (the game still running, a virus scanner, a backup
// tool), so that trying again shortly can succeed: a sharing or lock
// violation on Windows, or access denied onto a plain, writable file;
// never elsewhere.
bool rename_blocked_by_other_program(int rename_error, const std::filesystem::path& dest);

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
