#include "base/file_kind.h"

#include "base/error.h"

namespace morvane {

namespace {

bool is_quietly(const std::filesystem::path& path, FileKind kind) {
  try {
    return file_kind(path) == kind;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace

bool is_regular_file_quietly(const std::filesystem::path& path) { return is_quietly(path, FileKind::kFile); }

bool is_folder_quietly(const std::filesystem::path& path) { return is_quietly(path, FileKind::kFolder); }

}  // namespace morvane
