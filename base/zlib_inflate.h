#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace morvane {

// Inflates one zlib stream (RFC 1950) as its bytes arrive, into no more than
// a bound: a stream that would inflate past it (a deflate bomb) fails as soon
// as it goes one byte beyond, having handed on no more than the bound.
class ZlibInflate {
 public:
  // Called with each piece inflated, in order.
  using Sink = std::function<void(const char* data, std::size_t size)>;

  explicit ZlibInflate(std::uint64_t limit);
  ~ZlibInflate();
  ZlibInflate(const ZlibInflate&) = delete;
  ZlibInflate& operator=(const ZlibInflate&) = delete;

  // Inflates `size` more bytes of the stream into `sink`. Throws Error when
  // the stream is broken, has bytes after its end, or inflates past the
  // limit.
  void feed(const char* data, std::size_t size, const Sink& sink);
  // Whether the stream has come to its end.
  bool ended() const { return ended_; }
  std::uint64_t inflated() const { return inflated_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  const std::uint64_t limit_;
  std::uint64_t inflated_ = 0;
  bool ended_ = false;
};

}  // namespace morvane
