#include "tools/station/client_group.h"

#include "base/text.h"

namespace morvane {
namespace {

constexpr std::string_view kMappedPrefix("\0\0\0\0\0\0\0\0\0\0\xFF\xFF", 12);

std::string ipv4_text(std::string_view address) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(static_cast<unsigned char>(address[i]));
  }
  return text;
}

}  // namespace

std::string client_group(std::string_view address) {
  if (address.size() == 4) return ipv4_text(address);
  if (address.size() != 16) return to_hex(address);
  if (address.starts_with(kMappedPrefix)) return ipv4_text(address.substr(12));
  std::string text;
  for (std::size_t i = 0; i < 8; i += 2) text += to_hex(address.substr(i, 2)) + ":";
  return text + ":/64";
}

}  // namespace morvane
