#include "tools/station/deflated.h"

#include <zlib.h>

#include "base/error.h"

namespace morvane {

std::optional<std::string> deflated_if_worth_it(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string out(compressBound(static_cast<uLong>(bytes.size())), '\0');
  uLongf size = static_cast<uLongf>(out.size());
  const int status =
      compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), 6);
  if (status != Z_OK) throw Error("cannot deflate: zlib error " + std::to_string(status));
  if (size >= bytes.size() || (bytes.size() - size) * 10 < bytes.size()) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace morvane
