#include "base/file_kind.h"

#include "base/error.h"

namespace morvane {

bool is_regular_file_quietly(const std::filesystem::path& path) {
  try {
    return file_kind(path) == FileKind::kFile;
  } catch (const Error&) {
    return false;
  }
}

}  // namespace morvane
