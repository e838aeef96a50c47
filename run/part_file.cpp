/*
 * Writes blocks at chosen offsets into a file whose earlier bytes are kept, then sets its final
 * length; failures are thrown as an Error naming the path.
 */
#include "run/part_file.h"

#include <system_error>

#include "base/error.h"
#include "base/text.h"

namespace morvane {

PartFile::PartFile(const std::filesystem::path& path) : path_(path) {
  // Opening for reading and writing keeps the bytes but needs the file.
  if (!std::filesystem::exists(path_)) std::ofstream(path_, std::ios::binary);
  file_.open(path_, std::ios::in | std::ios::out | std::ios::binary);
  if (!file_) fail();
}

void PartFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  file_.seekp(static_cast<std::streamoff>(offset));
  file_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!file_) fail();
}

void PartFile::finish(std::uint64_t size) {
  // Flushing first brings out errors of writes still buffered, while they can be reported.
  file_.flush();
  if (!file_) fail();
  file_.close();
  std::error_code error;
  // Cuts off what a longer earlier file left beyond size.
  std::filesystem::resize_file(path_, size, error);
  if (error) fail();
}

[[noreturn]] void PartFile::fail() const {
  throw Error("无法写入文件（磁盘已满或无权限）：" + path_to_utf8(path_));
}

}  // namespace morvane
