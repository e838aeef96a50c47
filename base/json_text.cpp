#include "base/json_text.h"

#include "base/text.h"

namespace morvane {
namespace {

constexpr std::size_t kExcerptCodePoints = 200;

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string json_text(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : compact(value);
}

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string json_excerpt(const nlohmann::json& value) {
  const std::string text = compact(value);
  const std::string head = first_code_points(text, kExcerptCodePoints);
  return head.size() < text.size() ? head + "…" : head;
}

}  // namespace morvane
