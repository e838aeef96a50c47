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

std::string json_excerpt(const nlohmann::json& value) {
  const std::string text = compact(value);
  const std::string head = first_code_points(text, kExcerptCodePoints);
  return head.size() < text.size() ? head + "…" : head;
}

}  // namespace morvane
