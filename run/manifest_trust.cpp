#include "run/manifest_trust.h"

#include <cstdio>
#include <limits>

#include "base/error.h"
#include "base/json_text.h"

namespace morvane {
namespace {

constexpr const char* kHijackHint = "可能是网络被劫持（公共 Wi-Fi、路由器、DNS），";

std::optional<std::uint64_t> whole_sequence(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return value.get<std::uint64_t>();
  throw Error("manifest.json 中的 sequence 不是非负整数：" + json_excerpt(value));
}

std::optional<std::int64_t> whole_time(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer() &&
      (!value.is_number_unsigned() || value.get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max()))
    return value.get<std::int64_t>();
  throw Error("manifest.json 中的 expires 不是整数秒：" + json_excerpt(value));
}

std::string rollback_message(const std::string& offered, std::uint64_t accepted) {
  return "管理站提供的版本比本机已安装的版本旧，已拒绝使用，没有更改任何文件。\n"
         "管理站提供的版本序号: " +
         offered + "；本机已安装的版本序号: " + std::to_string(accepted) + "\n" + kHijackHint +
         "有人重新提供了旧版本的 manifest.json 及其签名；请换个网络再试，或联系游戏发布者。";
}

std::string expired_message(std::int64_t expires, std::int64_t now) {
  return "manifest.json 已过期，已拒绝使用，没有更改任何文件。\n"
         "过期时间: " +
         utc_text(expires) + "；本机当前时间: " + utc_text(now) +
         "\n"
         "如果本机的日期或时间不对，请先校正电脑的时钟再试。若时钟无误，" +
         kHijackHint +
         "有人一直提供旧的 manifest.json，使本机收不到新版本；请换个网络再试，或联系游戏发布者。";
}

}  // namespace

BuildStamp read_build_stamp(const Manifest& manifest) {
  return BuildStamp{whole_sequence(manifest.sequence), whole_time(manifest.expires)};
}

void check_build_stamp(const BuildStamp& stamp, std::optional<std::uint64_t> accepted,
                       std::chrono::system_clock::time_point now) {
  if (accepted && !stamp.sequence) throw Error(rollback_message("无（早于版本序号的旧版本）", *accepted));
  if (accepted && *stamp.sequence < *accepted)
    throw Error(rollback_message(std::to_string(*stamp.sequence), *accepted));
  const std::int64_t seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  if (stamp.expires && seconds >= *stamp.expires) throw Error(expired_message(*stamp.expires, seconds));
}

std::string utc_text(std::int64_t seconds_since_epoch) {
  using namespace std::chrono;
  // Years 1 to 9999; beyond them the calendar's types do not reach.
  if (seconds_since_epoch < -62135596800 || seconds_since_epoch > 253402300799)
    return std::to_string(seconds_since_epoch) + "（Unix 时间，秒）";
  const sys_seconds moment{seconds{seconds_since_epoch}};
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(moment - day);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return text;
}

}  // namespace morvane
