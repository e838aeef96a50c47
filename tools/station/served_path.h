#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The relative path a request target names below the client folder
// (kClientFolder followed by "/"): its query
// dropped, each "/"-separated segment percent-decoded on its own. Nothing
// when the target lies elsewhere or a segment is empty, ".", "..", not UTF-8,
// badly encoded, or holds "/", "\", ":" or NUL once decoded.
std::optional<std::vector<std::string>> decode_game_path(std::string_view target);

// The regular file those segments name inside `root` (resolved), with links
// followed; nothing when it does not exist, is not a regular file, ends up
// outside `root`, or is one of `hidden` (resolved paths).
std::optional<std::filesystem::path> served_file(const std::filesystem::path& root,
                                                 const std::vector<std::string>& segments,
                                                 const std::vector<std::filesystem::path>& hidden);

// A file opened for serving, closed with the object. Its size and bytes are
// those of the file opened, whatever its path names later.
class OpenFile {
 public:
  OpenFile(int handle, std::uint64_t size) : handle_(handle), size_(size) {}
  OpenFile(OpenFile&& other) noexcept : handle_(other.handle_), size_(other.size_) { other.handle_ = -1; }
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();

  std::uint64_t size() const { return size_; }
  // Up to `length` bytes from `offset`; 0 at the end, and on a read error.
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) const;

 private:
  int handle_;
  std::uint64_t size_;
};

// Opens `root`/`relative` ("/"-separated, below `root`, which is resolved)
// following no link on the way, and only when it is a regular file; a FIFO
// is never waited on. Nothing when it cannot.
std::optional<OpenFile> open_inside(const std::filesystem::path& root, std::string_view relative);

// The file served_file finds, opened by the path that was checked (so a link
// or a FIFO swapped in after the check is never served).
std::optional<OpenFile> open_served_file(const std::filesystem::path& root,
                                         const std::vector<std::string>& segments,
                                         const std::vector<std::filesystem::path>& hidden);

}  // namespace morvane
