#include "run/patch_file.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/byte_units.h"
#include "base/error.h"
#include "base/make_folders.h"
#include "base/md5_file.h"
#include "base/random_access_file.h"
#include "base/remove_file.h"
#include "base/sha256.h"
#include "base/text.h"
#include "net/open_url.h"
#include "net/range_get.h"
#include "run/block_match.h"
#include "run/put_in_place.h"
#include "station/address.h"
#include "station/block_list.h"
#include "station/protocol.h"

namespace morvane {
namespace {

// Why the file has to be fetched whole instead; not an error of the run.
struct WholeFileNeeded {
  std::string reason;
};

HttpRequest request_for(const std::string& url, const PatchOptions& options) {
  HttpRequest request;
  request.url = url;
  request.timeout = options.timeout;
  request.stop = options.stop;
  request.session = options.session;
  return request;
}

// The list's bytes, at most one more than declared read.
std::string read_list_bytes(HttpExchange& response, std::uint64_t declared, const StopFlag* stop) {
  std::string bytes;
  std::vector<char> buffer(64 * 1024);
  while (bytes.size() <= declared) {
    if (stop) stop->throw_if_raised();
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), declared + 1 - bytes.size());
    const std::size_t n = response.read(buffer.data(), static_cast<std::size_t>(want));
    if (n == 0) break;
    bytes.append(buffer.data(), n);
  }
  return bytes;
}

BlockList fetch_list(const std::string& station, const DownloadItem& item, const PatchOptions& options) {
  const BlockListRef& ref = *item.entry.blocks;
  std::string bytes;
  try {
    auto response = open_url(request_for(file_url(station, ref.path), options));
    bytes = read_list_bytes(*response, ref.size, options.stop);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    throw WholeFileNeeded{"块列表 " + ref.path + " 无法获取（" + e.message() + "）"};
  }
  if (bytes.size() != ref.size || sha256_hex(bytes) != ref.sha256)
    throw WholeFileNeeded{"块列表 " + ref.path + " 与 manifest.json 中的大小或 SHA-256 不符"};
  BlockList list;
  try {
    list = read_block_list(bytes);
  } catch (const Error& e) {
    throw WholeFileNeeded{"块列表 " + ref.path + " 无效（" + e.message() + "）"};
  }
  if (item.entry.size.is_number() && list.file_size != item.entry.bytes)
    throw WholeFileNeeded{"块列表 " + ref.path + " 所列文件大小与 manifest.json 不符"};
  return list;
}

BlockPlan plan(const BlockList& list, const std::filesystem::path& dest, const std::filesystem::path& part,
               const StopFlag* stop) {
  std::error_code ignored;
  std::optional<FileSource> old_file;
  std::optional<FileSource> part_file;
  if (std::filesystem::is_regular_file(dest, ignored)) old_file.emplace(dest);
  if (std::filesystem::is_regular_file(part, ignored)) part_file.emplace(part);
  return plan_blocks(list, old_file ? &*old_file : nullptr, part_file ? &*part_file : nullptr, stop);
}

// Copies the blocks found in the old file, read in the order they lie there.
void copy_old_blocks(const BlockList& list, const BlockPlan& plan, const std::filesystem::path& dest,
                     RandomAccessFile& out, const StopFlag* stop) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < plan.blocks.size(); ++i)
    if (plan.blocks[i].from == BlockOrigin::From::old_file) order.push_back(i);
  if (order.empty()) return;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return plan.blocks[a].old_offset < plan.blocks[b].old_offset;
  });
  RandomAccessFile old_file(dest, RandomAccessFile::Mode::kRead);
  const auto buffer = std::make_unique_for_overwrite<char[]>(list.block_size);
  for (const std::size_t i : order) {
    if (stop) stop->throw_if_raised();
    const std::uint32_t length = list.length(i);
    // Shorter only when the file changed since it was planned; the MD5 of
    // the whole would then fail anyway.
    if (old_file.read_at(plan.blocks[i].old_offset, buffer.get(), length) != length)
      throw Error("文件在读取时被改动：" + path_to_utf8(dest));
    out.write_at(list.offset(i), buffer.get(), length);
  }
}

// Fetches one run of missing blocks into the ".part".
void fetch_span(const HttpRequest& request, ByteSpan span, RandomAccessFile& out, const StopFlag* stop) {
  std::optional<RangeResponse> response;
  try {
    response.emplace(get_range(request, {span.offset, span.offset + span.length - 1}));
  } catch (const HttpStatusError& e) {
    // The file served is shorter than its list says.
    if (e.code() == 416) throw WholeFileNeeded{"服务器上的文件与块列表不符（" + e.message() + "）"};
    throw;
  } catch (const NetworkError&) {
    throw;
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    throw WholeFileNeeded{e.message()};
  }
  if (response->whole_file()) throw WholeFileNeeded{"服务器不支持区段请求"};
  const auto buffer = std::make_unique_for_overwrite<char[]>(kDownloadPiece);
  std::uint64_t at = span.offset;
  while (const std::size_t n = response->read(buffer.get(), kDownloadPiece)) {
    if (stop) stop->throw_if_raised();
    out.write_at(at, buffer.get(), n);
    at += n;
  }
}

// Fetches the missing spans, one after another in this task's own slot and,
// at the same time, in any slot of the stage that has become spare.
class SpanFetcher {
 public:
  SpanFetcher(const HttpRequest& request, const std::vector<ByteSpan>& spans, RandomAccessFile& out,
              const PatchOptions& options)
      : request_(request), spans_(spans), out_(out), options_(options) {}

  void run() {
    while (true) {
      take_spare_slots();
      if (!fetch_next()) break;
    }
    for (auto& helper : helpers_) helper.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Another pair of hands while spans are left that no one has taken. Each
  // helper's first span is claimed here, before it starts, so that spans
  // left and helpers started are counted once each.
  void take_spare_slots() {
    while (options_.spare && next_.load() < spans_.size() && options_.spare->try_take()) {
      const std::size_t first = next_++;
      if (first >= spans_.size()) {
        options_.spare->give_back();
        return;
      }
      try {
        helpers_.emplace_back([this, first] {
          if (fetch(first)) {
            while (fetch_next()) {
            }
          }
          options_.spare->give_back();
        });
      } catch (const std::system_error&) {
        // No thread to be had: this task's own slot takes that span too.
        options_.spare->give_back();
        fetch(first);
        return;
      }
    }
  }

  // Fetches the next span no one has taken; false when none is left or one
  // has failed.
  bool fetch_next() {
    if (failed_.load()) return false;
    const std::size_t i = next_++;
    if (i >= spans_.size()) return false;
    return fetch(i);
  }

  // False when this span or another one failed.
  bool fetch(std::size_t i) {
    if (failed_.load()) return false;
    try {
      fetch_span(request_, spans_[i], out_, options_.stop);
      return true;
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
      return false;
    }
  }

  const HttpRequest& request_;
  const std::vector<ByteSpan>& spans_;
  RandomAccessFile& out_;
  const PatchOptions& options_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::exception_ptr error_;  // the first failure
  std::vector<std::thread> helpers_;
};

void log_whole_file(RunHost& host, const DownloadItem& item, const std::string& reason) {
  host.log("[增量] " + item.entry.path + "：" + reason + "，改为整文件下载");
}

}  // namespace

PatchOutcome patch_file(RunHost& host, const std::string& station, const DownloadItem& item,
                        const PatchOptions& options) {
  const std::filesystem::path location = item.location;
  if (!item.entry.blocks || is_own_executable(location)) return PatchOutcome::kWholeFile;
  std::filesystem::path part = location;
  part += kPartSuffix;
  try {
    const BlockList list = fetch_list(station, item, options);
    BlockPlan blocks;
    try {
      make_folders(location.parent_path());
      blocks = plan(list, location, part, options.stop);
      RandomAccessFile out(part, RandomAccessFile::Mode::kReadWriteKeep);
      copy_old_blocks(list, blocks, location, out, options.stop);
      const HttpRequest request = request_for(file_url(station, item.entry.path), options);
      SpanFetcher(request, blocks.missing, out, options).run();
      out.resize(list.file_size);
      out.finish();
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw Error("下载失败：" + item.entry.path + "\n" + e.message());
    }
    const std::string got = md5_file(part, options.stop);
    if (!equal_ci(got, item.entry.md5)) {
      // Fetched bytes that do not make the file are no use to the next run either.
      remove_quietly(part);
      throw WholeFileNeeded{"拼合后的 MD5 为 " + got + "，与 manifest.json 不符"};
    }
    put_in_place(part, location, options.stop);
    host.log("[增量] " + item.entry.path + "：复用 " + readable_bytes(blocks.from_old + blocks.from_part) +
             "，下载 " + readable_bytes(blocks.missing_bytes));
    return PatchOutcome::kPatched;
  } catch (const WholeFileNeeded& why) {
    log_whole_file(host, item, why.reason);
    return PatchOutcome::kWholeFile;
  }
}

}  // namespace morvane
