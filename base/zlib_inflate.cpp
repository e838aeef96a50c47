#include "base/zlib_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

#include "base/error.h"

namespace morvane {
namespace {

constexpr std::size_t kOutPiece = 64 * 1024;

[[noreturn]] void broken(const char* why) { throw Error(std::string("压缩数据无效（") + why + "）"); }

}  // namespace

struct ZlibInflate::State {
  z_stream stream{};
  unsigned char out[kOutPiece];
};

ZlibInflate::ZlibInflate(std::uint64_t limit) : state_(std::make_unique<State>()), limit_(limit) {
  if (inflateInit(&state_->stream) != Z_OK) throw Error("zlib 初始化失败");
}

ZlibInflate::~ZlibInflate() { inflateEnd(&state_->stream); }

void ZlibInflate::feed(const char* data, std::size_t size, const Sink& sink) {
  z_stream& z = state_->stream;
  if (size > std::numeric_limits<uInt>::max()) broken("输入过大");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  while (z.avail_in > 0) {
    if (ended_) broken("数据流结束后还有字节");
    // Room for one byte past the limit at most, so that going past it shows
    // without inflating more.
    const std::uint64_t left = limit_ - inflated_;
    const std::size_t room = left >= kOutPiece ? kOutPiece : static_cast<std::size_t>(left) + 1;
    z.next_out = state_->out;
    z.avail_out = static_cast<uInt>(room);
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR)
      broken(z.msg ? z.msg : "data error");
    if (result == Z_MEM_ERROR) throw Error("zlib 内存不足");
    const std::size_t made = room - z.avail_out;
    if (made > left) broken("解压后超过文件大小");
    inflated_ += made;
    if (made > 0) sink(reinterpret_cast<const char*>(state_->out), made);
    if (result == Z_STREAM_END) ended_ = true;
    // No progress can be made on this input (zlib keeps what it took).
    if (result == Z_BUF_ERROR) return;
  }
}

}  // namespace morvane
