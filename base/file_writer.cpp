#include "base/file_writer.h"

#include <atomic>
#include <limits>

#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
std::atomic<std::uint64_t> simulated_room{kNoLimit};

}  // namespace

std::uint64_t FileWriter::room_for_new_file() { return simulated_room.load(); }

void simulate_full_disk_after(std::optional<std::uint64_t> bytes) {
  simulated_room = bytes.value_or(kNoLimit);
}

void FileWriter::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  if (room_ == kNoLimit) return write_all(p, size);
  if (size > room_) {
    write_all(p, static_cast<std::size_t>(room_));
    room_ = 0;
    throw system_error(disk_full_error(), path_to_utf8(path_));
  }
  room_ -= size;
  write_all(p, size);
}

}  // namespace morvane
