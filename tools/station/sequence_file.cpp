#include "tools/station/sequence_file.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "tools/station/quoted.h"
#include "tools/station/written_file.h"

namespace fs = std::filesystem;

namespace morvane {
namespace {

// The last sequence recorded; nothing when there is no file.
std::optional<std::uint64_t> recorded(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in) throw Error("cannot read the sequence file " + quoted(file));
  const std::string digits = trim_ws(text.str());
  const bool whole = !digits.empty() && digits.size() <= 19 &&
                     std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!whole)
    throw Error("the sequence file " + quoted(file) +
                " does not hold a sequence (a whole number); it keeps the sequence of signed manifests "
                "growing: put back the last one published, or delete the file if the clock never went back");
  return std::stoull(digits);
}

}  // namespace

fs::path SequenceFile::beside(const fs::path& key_file) {
  fs::path file = key_file;
  file += ".sequence";
  return file;
}

std::uint64_t SequenceFile::next(std::int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint64_t sequence = static_cast<std::uint64_t>(std::max<std::int64_t>(now, 1));
  for (const std::optional<std::uint64_t> before : {recorded(file_), last_})
    if (before) sequence = std::max(sequence, *before + 1);
  try {
    write_file_whole(file_, std::to_string(sequence) + "\n", 0644, true);
  } catch (const Error& e) {
    throw Error(e.message() +
                " (the sequence of signed manifests is kept beside the signing key; its folder "
                "must be writable)");
  }
  last_ = sequence;
  return sequence;
}

}  // namespace morvane
