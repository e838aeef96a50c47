#include "run/download_file.h"

#include <algorithm>
#include <memory>

#include "base/error.h"
#include "base/file_writer.h"
#include "base/make_folders.h"
#include "base/remove_file.h"
#include "base/text.h"
#include "run/put_in_place.h"
#include "station/address.h"
#include "station/protocol.h"

namespace morvane {

namespace {

// A failure in the station's or the platform's words, headed by the file it
// stopped, so one bad file among thousands can be found.
Error download_failed(const std::string& relative_path, const Error& e) {
  return Error("下载失败：" + relative_path + "\n" + e.message());
}

}  // namespace

std::uint64_t download_file(const std::string& station, const std::string& relative_path,
                            const std::filesystem::path& dest, const ExpectedDigests& expected,
                            std::optional<std::uint64_t> body_limit, std::chrono::milliseconds timeout,
                            const StopFlag* stop, HttpSession* session) {
  try {
    make_folders(dest.parent_path());
  } catch (const Error& e) {
    throw download_failed(relative_path, e);
  }
  HttpRequest request;
  request.url = file_url(station, relative_path);
  request.timeout = timeout;
  request.stop = stop;
  request.session = session;

  std::filesystem::path part = dest;
  part += kPartSuffix;
  std::uint64_t written = 0;
  try {
    DigestCheck digests(expected);
    try {
      auto response = open_url(request);
      FileWriter file(part);
      // No larger than the body may be: most files of a build are small,
      // and a run of thousands should not take and give back a full piece
      // for each.
      const std::size_t piece = static_cast<std::size_t>(
          body_limit ? std::clamp<std::uint64_t>(*body_limit, 1, kDownloadPiece) : kDownloadPiece);
      const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
      while (!body_limit || written < *body_limit) {
        if (stop) stop->throw_if_raised();
        std::size_t want = piece;
        if (body_limit) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *body_limit - written));
        const std::size_t n = response->read(buffer.get(), want);
        if (n == 0) break;
        file.write(buffer.get(), n);
        digests.update(buffer.get(), n);
        written += n;
      }
      // At the limit the rest of the body, however long, stays unread.
      response.reset();
      // Every run hashes every listed file again, so a game file that a power
      // cut leaves torn is found and fetched on the next press; the updater's
      // own executable is what must survive to make that press.
      file.finish(is_own_executable(dest) ? FileWriter::Flush::kToDisk : FileWriter::Flush::kNone);
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw download_failed(relative_path, e);
    }
    // These two already name the file: the mismatch by its path, a failed
    // rename by both of its paths.
    digests.verify(relative_path);
    put_in_place(part, dest, stop);
  } catch (...) {
    // Also a ".part" left by an abandoned run, when this one failed before
    // truncating it.
    remove_quietly(part);
    throw;
  }
  return written;
}

}  // namespace morvane
