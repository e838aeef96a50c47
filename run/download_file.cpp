#include "run/download_file.h"

#include <memory>
#include <system_error>

#include "base/error.h"
#include "base/file_writer.h"
#include "base/make_folders.h"
#include "base/md5.h"
#include "base/text.h"
#include "run/put_in_place.h"
#include "station/address.h"

namespace morvane {

std::string digest_mismatch_message(const std::string& relative_path, const std::string& got,
                                    const std::string& expected) {
  return "文件校验失败：" + relative_path + "\n下载内容的 MD5 为 " + got + "，manifest.json 中为 " +
         expected + "。\n请确认管理站上的文件完整且与 manifest.json 一致，然后重试。";
}

std::uint64_t download_file(const std::string& server_base, const std::string& relative_path,
                            const std::filesystem::path& dest, const std::string& expected_md5,
                            std::chrono::milliseconds timeout, const StopFlag* stop, HttpSession* session) {
  make_folders(dest.parent_path());
  HttpRequest request;
  request.url = file_url(server_base, relative_path);
  request.timeout = timeout;
  request.stop = stop;
  request.session = session;

  std::filesystem::path part = dest;
  part += ".part";
  std::uint64_t written = 0;
  try {
    auto response = open_url(request);
    FileWriter file(part);
    Md5 digest;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadPiece);
    while (true) {
      if (stop) stop->throw_if_raised();
      const std::size_t n = response->read(buffer.get(), kDownloadPiece);
      if (n == 0) break;
      file.write(buffer.get(), n);
      digest.update(buffer.get(), n);
      written += n;
    }
    response.reset();
    file.finish();
    const std::string got = digest.hex_digest();
    if (to_lower_ascii(got) != to_lower_ascii(expected_md5))
      throw Error(digest_mismatch_message(relative_path, got, expected_md5));
    put_in_place(part, dest);
  } catch (...) {
    // Also a ".part" left by an abandoned run, when this one failed before
    // truncating it.
    std::error_code ec;
    std::filesystem::remove(part, ec);
    throw;
  }
  return written;
}

}  // namespace morvane
