#include "run/pack_reads.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/file_writer.h"
#include "base/make_folders.h"
#include "base/path_key.h"
#include "base/remove_file.h"
#include "base/text.h"
#include "base/zlib_inflate.h"
#include "net/range_get.h"
#include "run/digest_check.h"
#include "run/put_in_place.h"
#include "station/address.h"
#include "station/protocol.h"

namespace morvane {

// The request's answer cannot be used: its files still to come are fetched
// alone.
struct RangeFailed {
  std::string reason;
  bool no_ranges = false;  // the server ignores ranges
  bool refused = false;    // the server refuses the pack
};

namespace {

// One file's bytes did not make the file: it alone is fetched alone.
struct FileFailed {
  std::string reason;
};

// The file's ".part" could not be written: the run's failure, not the
// pack's (kept apart from the errors of the answer and of the stream).
struct PartFailed {
  Error error;
};

std::string range_text(ByteRange range) {
  return "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last);
}

std::filesystem::path part_of(const std::filesystem::path& location) {
  std::filesystem::path part = location;
  part += kPartSuffix;
  return part;
}

bool is_there(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

struct PackReads::Request {
  PackRange range;
  std::optional<RangeResponse> response;
  std::uint64_t at = 0;  // where in the pack the response has come to
  bool failed = false;
};

PackReads::PackReads(RunHost& host, std::string station, std::vector<PackFile> packs,
                     const PatchOptions& options)
    : host_(host),
      station_(std::move(station)),
      packs_(std::move(packs)),
      options_(options),
      refused_(std::make_unique<std::atomic<bool>[]>(packs_.size())) {}

PackReads::~PackReads() = default;

std::vector<std::vector<std::size_t>> PackReads::arrange(std::vector<DownloadItem>& need, std::size_t from) {
  if (packs_.empty() || from >= need.size()) return {};
  std::unordered_map<std::filesystem::path::string_type, std::size_t> writers;
  for (const DownloadItem& item : need) ++writers[path_key(item.location)];
  std::vector<ItemSlice> slices;
  for (std::size_t i = from; i < need.size(); ++i) {
    const DownloadItem& item = need[i];
    const std::optional<PackSlice>& slice = item.entry.pack;
    if (!slice || !pack_slice_fits(*slice, packs_) || writers[path_key(item.location)] > 1) continue;
    const std::filesystem::path location = item.location;
    if (item.entry.blocks && (is_there(location) || is_there(part_of(location)))) continue;
    if (is_own_executable(location)) continue;
    slices.push_back({i, *slice});
  }
  if (slices.empty()) return {};

  // The items read from packs go to the end, in their requests' order.
  std::vector<PackRange> ranges = plan_pack_ranges(std::move(slices));
  std::vector<bool> packed(need.size(), false);
  std::vector<std::size_t> order;
  for (const PackRange& r : ranges)
    for (const ItemSlice& f : r.files) packed[f.item] = true;
  for (std::size_t i = 0; i < need.size(); ++i)
    if (!packed[i]) order.push_back(i);
  for (PackRange& r : ranges)
    for (ItemSlice& f : r.files) {
      order.push_back(f.item);
      f.item = order.size() - 1;
    }
  std::vector<DownloadItem> arranged;
  arranged.reserve(need.size());
  for (const std::size_t i : order) arranged.push_back(std::move(need[i]));
  need = std::move(arranged);

  std::vector<std::vector<std::size_t>> jobs;
  jobs.reserve(ranges.size());
  for (PackRange& r : ranges) {
    Request& request = requests_.emplace_back();
    request.range = std::move(r);
    std::vector<std::size_t>& job = jobs.emplace_back();
    for (std::size_t k = 0; k < request.range.files.size(); ++k) {
      job.push_back(request.range.files[k].item);
      places_[&need[request.range.files[k].item]] = {&request, k};
    }
  }
  return jobs;
}

bool PackReads::fetch(const DownloadItem& item) {
  const auto place = places_.find(&item);
  if (place == places_.end()) return false;
  Request& request = *place->second.first;
  const std::size_t index = place->second.second;
  const ItemSlice& file = request.range.files[index];
  const bool last = index + 1 == request.range.files.size();
  if (request.failed || no_ranges_ || refused_[file.slice.pack]) {
    request.response.reset();
    return false;
  }
  try {
    if (!request.response) open(request, index);
    read_file(request, file, item);
    if (last) end(request);
    return true;
  } catch (const RangeFailed& why) {
    given_up(request, index, why);
  } catch (const FileFailed& why) {
    // What is left of the request is asked for anew: this file is fetched
    // alone first, and a slot holds one request at a time.
    request.response.reset();
    host_.log("[合包] " + item.entry.path + "：" + why.reason + "，改为单独下载");
  }
  return false;
}

void PackReads::open(Request& request, std::size_t from) {
  const PackFile& pack = packs_[request.range.pack];
  const ByteRange bytes{request.range.files[from].slice.offset, request.range.bytes.last};
  HttpRequest http;
  http.url = file_url(station_, pack.path);
  http.timeout = options_.timeout;
  http.stop = options_.stop;
  http.session = options_.session;
  http.keep_connection = true;
  try {
    RangeResponse response = get_range(http, bytes);
    if (response.whole_file()) throw RangeFailed{"服务器不支持区段请求（回答了 HTTP 200）", true};
    request.response.emplace(std::move(response));
  } catch (const Cancelled&) {
    throw;
  } catch (const HttpStatusError& e) {
    throw RangeFailed{e.message(), false, true};
  } catch (const Error& e) {
    throw RangeFailed{e.message()};
  }
  request.at = bytes.first;
}

void PackReads::read_file(Request& request, const ItemSlice& file, const DownloadItem& item) {
  const std::size_t piece =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(file.slice.stored, 64 * 1024, kDownloadPiece));
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  // Reads up to `want` bytes of the answer; a failure is the request's.
  const auto read = [&](std::uint64_t want) {
    std::size_t n = 0;
    try {
      if (options_.stop) options_.stop->throw_if_raised();
      n = request.response->read(buffer.get(),
                                 static_cast<std::size_t>(std::min<std::uint64_t>(piece, want)));
    } catch (const Cancelled&) {
      throw;
    } catch (const Error& e) {
      throw RangeFailed{e.message()};
    }
    if (n == 0) throw RangeFailed{"服务器回答的区段数据不完整"};
    request.at += n;
    return n;
  };
  while (request.at < file.slice.offset) read(file.slice.offset - request.at);

  const std::filesystem::path location = item.location;
  const std::filesystem::path part = part_of(location);
  const auto writing = [&](auto&& step) {
    try {
      step();
    } catch (const Error& e) {
      throw PartFailed{Error("下载失败：" + item.entry.path + "\n" + e.message())};
    }
  };
  try {
    std::optional<FileWriter> out;
    writing([&] {
      make_folders(location.parent_path());
      out.emplace(part);
    });
    // Every digest the entry must have, SHA-256 too for a signed build.
    DigestCheck digest(expected_digests(item.entry, options_.signed_build));
    const auto keep = [&](const char* data, std::size_t n) {
      writing([&] { out->write(data, n); });
      digest.update(data, n);
    };
    std::optional<ZlibInflate> inflate;
    if (file.slice.zlib) inflate.emplace(item.entry.bytes);
    const std::uint64_t end = file.slice.offset + file.slice.stored;
    while (request.at < end) {
      const std::size_t n = read(end - request.at);
      if (!inflate) {
        keep(buffer.get(), n);
        continue;
      }
      try {
        inflate->feed(buffer.get(), n, keep);
      } catch (const Error& e) {
        // The rest of its bytes are skipped by the next file's read.
        throw FileFailed{e.message()};
      }
    }
    if (inflate && (!inflate->ended() || inflate->inflated() != item.entry.bytes))
      throw FileFailed{"压缩数据不完整"};
    writing([&] { out->finish(FileWriter::Flush::kNone); });
    if (const std::optional<DigestMismatch> mismatch = digest.finish())
      throw FileFailed{std::string("合包中的数据 ") + mismatch->name + " 为 " + mismatch->got +
                       "，与 manifest.json 不符"};
    put_in_place(part, location, options_.stop);
  } catch (const PartFailed& e) {
    remove_quietly(part);
    throw e.error;
  } catch (...) {
    remove_quietly(part);
    throw;
  }
}

void PackReads::end(Request& request) {
  // Read to its end, the answer gives its connection back for the next
  // request; a byte more than asked is of no file, and costs only the
  // connection.
  try {
    char extra;
    request.response->read(&extra, 1);
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
  }
  request.response.reset();
}

void PackReads::given_up(Request& request, std::size_t index, const RangeFailed& why) {
  request.failed = true;
  request.response.reset();
  const PackFile& pack = packs_[request.range.pack];
  if (why.no_ranges) {
    if (!no_ranges_.exchange(true))
      host_.log("[合包] " + why.reason + "，合包中的文件改为逐个下载：" + pack.path);
    return;
  }
  if (why.refused) {
    if (!refused_[request.range.pack].exchange(true))
      host_.log("[合包] " + pack.path + " 无法获取（" + why.reason + "），其中的文件改为逐个下载");
    return;
  }
  const std::size_t left = request.range.files.size() - index;
  host_.log("[合包] " + pack.path + " 的区段 " + range_text(request.range.bytes) + " 无法使用（" +
            why.reason + "），其中 " + std::to_string(left) + " 个文件改为逐个下载");
}

}  // namespace morvane
