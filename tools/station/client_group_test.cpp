#include "tools/station/client_group.h"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

TEST(ClientGroup, OneIpv4AddressOrOneIpv6Network) {
  using namespace std::string_literals;
  const struct {
    std::string address;
    std::string group;
  } cases[] = {
      {"\x7F\x00\x00\x02"s, "127.0.0.2"},
      {"\xC0\xA8\x01\xFE"s, "192.168.1.254"},
      {"\0\0\0\0\0\0\0\0\0\0\xFF\xFF\x0A\x00\x00\x07"s, "10.0.0.7"},  // IPv4 mapped into IPv6
      {"\x20\x01\x0d\xb8\x00\x01\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01"s, "2001:0db8:0001:0002::/64"},
      // Another host part of the same network: the same group.
      {"\x20\x01\x0d\xb8\x00\x01\x00\x02\xde\xad\xbe\xef\x12\x34\x56\x78"s, "2001:0db8:0001:0002::/64"},
      {"\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"s, "0000:0000:0000:0000::/64"},  // ::1
  };
  for (const auto& c : cases) EXPECT_EQ(client_group(c.address), c.group) << c.group;
}

}  // namespace
}  // namespace morvane
