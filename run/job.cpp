#include "run/job.h"

#include "station/address.h"

namespace morvane {

constexpr const char* kEmptyStation =
    "请填写 nodrel 管理站根地址（admin_port，默认 9000；本机示例 http://127.0.0.1:9000）；勿填 "
    "8000。不要带 /web/game_client，程序会自动拼接";

void _job(RunHost& host, const RunOptions& /*options*/) {
  const std::string base = normalize_server_base(host.station_text());
  if (base.empty()) throw Error(kEmptyStation);
  throw Error("更新流程尚未接通");
}

}  // namespace morvane
