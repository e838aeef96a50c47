/*
 * Turns a JSON value into message text; bytes that are not UTF-8 are replaced, where dump would
 * otherwise throw.
 */
#include "run/shown_json.h"

#include "base/text.h"

namespace morvane {

std::string shown_json(const nlohmann::json& value) {
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string head = first_code_points(text, 200);
  return head.size() < text.size() ? head + "…" : head;
}

}  // namespace morvane
