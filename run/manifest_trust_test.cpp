#include "run/manifest_trust.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace morvane {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2026-12-18 12:00:00 UTC.
constexpr std::int64_t kNoon = 1797595200;

std::string rollback(const std::string& offered, const std::string& accepted) {
  return "管理站提供的版本比本机已安装的版本旧，已拒绝使用，没有更改任何文件。\n管理站提供的版本序号: " +
         offered + "；本机已安装的版本序号: " + accepted +
         "\n可能是网络被劫持（公共 Wi-Fi、路由器、DNS），有人重新提供了旧版本的 manifest.json "
         "及其签名；请换个网络再试，或联系游戏发布者。";
}

std::string expired(const std::string& expires, const std::string& now) {
  return "manifest.json 已过期，已拒绝使用，没有更改任何文件。\n过期时间: " + expires +
         "；本机当前时间: " + now +
         "\n如果本机的日期或时间不对，请先校正电脑的时钟再试。若时钟无误，可能是网络被劫持（公共 "
         "Wi-Fi、路由器、DNS），有人一直提供旧的 "
         "manifest.json，使本机收不到新版本；请换个网络再试，或联系游戏发布者。";
}

// The refusal's message; empty when the manifest is accepted.
std::string verdict(const nlohmann::json& sequence, const nlohmann::json& expires,
                    std::optional<std::uint64_t> accepted) {
  Manifest manifest;
  manifest.sequence = sequence;
  manifest.expires = expires;
  try {
    check_build_stamp(read_build_stamp(manifest), accepted, system_clock::time_point(seconds(kNoon)));
    return "";
  } catch (const Error& e) {
    return e.message();
  }
}

TEST(ManifestTrust, RefusesOlderBuildsAndExpiredManifests) {
  const nlohmann::json none;
  const struct {
    const char* what;
    nlohmann::json sequence;
    nlohmann::json expires;
    std::optional<std::uint64_t> accepted;
    std::string refusal;
  } cases[] = {
      {"newer", 1800000001, none, 1800000000, ""},
      {"equal: the same build again", 1800000000, none, 1800000000, ""},
      {"older", 1799999999, none, 1800000000, rollback("1799999999", "1800000000")},
      {"nothing accepted yet", 5, none, std::nullopt, ""},
      {"no sequence, nothing accepted: as before sequences", none, none, std::nullopt, ""},
      // Only a manifest the maker signed before sequences were written can
      // lack one: an old build.
      {"no sequence once one was accepted", none, none, 7, rollback("无（早于版本序号的旧版本）", "7")},
      {"expired an hour ago", 9, kNoon - 3600, 9,
       expired("2026-12-18 11:00:00 UTC", "2026-12-18 12:00:00 UTC")},
      {"expiring this very second", 9, kNoon, 9,
       expired("2026-12-18 12:00:00 UTC", "2026-12-18 12:00:00 UTC")},
      {"expiring next second", 9, kNoon + 1, 9, ""},
      {"older and expired: the order is told first", 8, kNoon - 1, 9, rollback("8", "9")},
      {"a sequence that is text", "12", none, std::nullopt,
       "manifest.json 中的 sequence 不是非负整数：\"12\""},
      {"a negative sequence", -1, none, std::nullopt, "manifest.json 中的 sequence 不是非负整数：-1"},
      {"a fractional sequence", 1.5, none, std::nullopt, "manifest.json 中的 sequence 不是非负整数：1.5"},
      {"an expiry that is text", 1, "2026-12-31", std::nullopt,
       "manifest.json 中的 expires 不是整数秒：\"2026-12-31\""},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.sequence, c.expires, c.accepted), c.refusal) << c.what;
}

TEST(ManifestTrust, TimesAreShownInUtc) {
  EXPECT_EQ(utc_text(0), "1970-01-01 00:00:00 UTC");
  EXPECT_EQ(utc_text(kNoon + 59), "2026-12-18 12:00:59 UTC");
  EXPECT_EQ(utc_text(-1), "1969-12-31 23:59:59 UTC");
  EXPECT_EQ(utc_text(951782400), "2000-02-29 00:00:00 UTC");
  EXPECT_EQ(utc_text(253402300800), "253402300800（Unix 时间，秒）");
}

}  // namespace
}  // namespace morvane
