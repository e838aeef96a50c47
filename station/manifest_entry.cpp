/*
 * Turns one JSON element into a ManifestEntry. A bad path, md5 or size throws, while a malformed
 * block list or pack slice is dropped and the entry stays usable. read_manifest_entry drives the
 * helpers in a fixed order: it stores the size first, then derives the byte count, the body bound,
 * the block list and the pack slice with its help. The helpers share no state; they work on
 * references to the caller's JSON and copy out what the entry keeps.
 */
#include "station/manifest_entry.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/json_text.h"
#include "base/text.h"
#include "station/protocol.h"

namespace morvane {
namespace {

// Digits only, after an optional sign; false when it is not a whole number or
// does not fit.
bool parse_whole(std::string_view text, bool* negative, std::uint64_t* value) {
  *negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    *negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Catches a lone sign as well as empty text.
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161 a digit 5 passes
    // and gives 2^64 - 1; a digit 6 lowers the bound to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// Branches on the stored JSON type, because the library keeps signed, unsigned and floating
// numbers apart: a 600 built from an int is number_integer, a parsed 600 number_unsigned.
// Booleans, arrays and objects fall to the default and throw.
std::uint64_t declared_bytes(const std::string& path, const nlohmann::json& s) {
  switch (s.type()) {
    case nlohmann::json::value_t::null:
      return 0;
    case nlohmann::json::value_t::number_unsigned:
      return s.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer: {
      const auto v = s.get<std::int64_t>();
      if (v < 0) throw size_refused(path, s);
      return static_cast<std::uint64_t>(v);
    }
    case nlohmann::json::value_t::number_float: {
      const double whole = std::trunc(s.get<double>());
      // -0.5 counts its whole part, 0. 2^64 is exact as a double; anything
      // at or above it does not fit.
      if (!(whole >= 0) || whole >= 18446744073709551616.0) throw size_refused(path, s);
      // The value is in range by now, which the cast needs: converting a double outside the
      // target's range is undefined behaviour.
      return static_cast<std::uint64_t>(whole);
    }
    case nlohmann::json::value_t::string: {
      bool negative = false;
      std::uint64_t v = 0;
      // The sign is judged together with the value, so "-0" counts as 0 while "-3" is refused.
      if (!parse_whole(trim_ws(s.get<std::string>()), &negative, &v) || (negative && v != 0))
        throw size_refused(path, s);
      return v;
    }
    default:
      throw size_refused(path, s);
  }
}

// Adds one to the truncated count, so a size of 1.5 gives 2. At 2^64 - 1 the sum would wrap to 0.
std::optional<std::uint64_t> body_limit_of(const nlohmann::json& size, std::uint64_t bytes) {
  // A body of 2^64 bytes is no bound at all.
  if (!size.is_number() || bytes == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
  return bytes + 1;
}

// Returns a pointer into element, valid while element lives unchanged. Null covers a non-object,
// an absent key and a value that is not text, so callers need one test.
const nlohmann::json* text_member(const nlohmann::json& element, const char* key) {
  if (!element.is_object()) return nullptr;
  const auto it = element.find(key);
  return it != element.end() && it->is_string() ? &*it : nullptr;
}

bool is_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<BlockListRef> block_list_ref(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto blocks = element.find(manifest_key::kBlocks);
  if (blocks == element.end()) return std::nullopt;
  const nlohmann::json* path = text_member(*blocks, manifest_key::kBlocksPath);
  const nlohmann::json* sha256 = text_member(*blocks, manifest_key::kBlocksSha256);
  if (!path || path->get<std::string>().empty() || !sha256 || !is_hex_digest(sha256->get<std::string>()))
    return std::nullopt;
  // blocks is an object here, since both text members were found in it.
  const auto size = blocks->find(manifest_key::kBlocksSize);
  if (size == blocks->end() || !size->is_number_integer()) return std::nullopt;
  // A signed number is tested before the conversion below, which would turn -1 into 2^64 - 1.
  if (size->is_number_integer() && !size->is_number_unsigned() && size->get<std::int64_t>() < 1)
    return std::nullopt;
  const std::uint64_t bytes = size->get<std::uint64_t>();
  if (bytes == 0 || bytes > kMaxBlockListBytes) return std::nullopt;
  return BlockListRef{path->get<std::string>(), bytes, to_lower_ascii(sha256->get<std::string>())};
}

// A JSON number that is a whole number from 0 up, as 64 bits.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<PackSlice> pack_slice(const nlohmann::json& element, const nlohmann::json& size) {
  const auto key = element.find(manifest_key::kPack);
  if (key == element.end() || !key->is_array()) return std::nullopt;
  const nlohmann::json& pack = *key;
  // The slice's length is the size itself or the stored stream's: the entry
  // must say how many bytes the file has.
  const std::optional<std::uint64_t> bytes = whole_number(size);
  if (!bytes || !(pack.size() == 2 || pack.size() == 4)) return std::nullopt;
  const std::optional<std::uint64_t> index = whole_number(pack[0]);
  const std::optional<std::uint64_t> offset = whole_number(pack[1]);
  // Where size_t is narrower than 64 bits, the cast below would cut a larger index down to that of
  // another pack.
  if (!index || !offset || *index > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  PackSlice slice{static_cast<std::size_t>(*index), *offset, *bytes, false};
  if (pack.size() == 4) {
    const std::optional<std::uint64_t> stored = whole_number(pack[2]);
    if (!stored || pack[3] != manifest_key::kPackZlib) return std::nullopt;
    slice.stored = *stored;
    slice.zlib = true;
  }
  // Subtracts because offset + stored could wrap. Offset 2^64 - 11 leaves room for 10 bytes, so a
  // stored length of 10 passes; offset 2^64 - 1 leaves room for none.
  if (slice.stored == 0 || slice.stored > std::numeric_limits<std::uint64_t>::max() - slice.offset)
    return std::nullopt;
  return slice;
}

}  // namespace

Error size_refused(const std::string& path, const nlohmann::json& size) {
  return Error("manifest.json 中文件 " + path + " 的 size 不是有效的字节数：" + json_excerpt(size));
}

// The path is checked first so that the later errors can name the file.
ManifestEntry read_manifest_entry(const nlohmann::json& element) {
  const nlohmann::json* path = text_member(element, manifest_key::kPath);
  if (!path) throw Error("manifest.json 中有一项缺少 path，或 path 不是文本：" + json_excerpt(element));
  const nlohmann::json* md5 = text_member(element, manifest_key::kMd5);
  if (!md5) throw Error("manifest.json 中的文件 " + path->get<std::string>() + " 缺少 md5，或 md5 不是文本");

  ManifestEntry entry;
  entry.path = path->get<std::string>();
  entry.md5 = md5->get<std::string>();
  // element is known to be an object, as text_member found path in it.
  const auto size = element.find(manifest_key::kSize);
  if (size != element.end()) entry.size = *size;
  entry.bytes = declared_bytes(entry.path, entry.size);
  entry.body_limit = body_limit_of(entry.size, entry.bytes);
  // A list pins the file's size, and a patch writes that many bytes: an entry
  // that declares none could not have its list checked or its room counted.
  if (!entry.size.is_null()) entry.blocks = block_list_ref(element);
  if (const nlohmann::json* sha256 = text_member(element, manifest_key::kSha256))
    entry.sha256 = sha256->get<std::string>();
  entry.pack = pack_slice(element, entry.size);
  return entry;
}

}  // namespace morvane
