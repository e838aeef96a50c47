#include "station/manifest.h"

#include <algorithm>

#include "base/error.h"
#include "base/json_text.h"
#include "base/sys_error.h"
#include "base/text.h"

namespace morvane {
namespace {

constexpr const char* kManifestAccept = "application/json, */*;q=0.8";
constexpr std::size_t kStatusBodyCodePoints = 800;
constexpr std::size_t kJsonBodyCodePoints = 400;

std::string status_message(const HttpStatusError& e, const std::string& url) {
  return "服务器返回 HTTP " + std::to_string(e.code()) + " " + e.reason() + "\n" +
         "请确认地址可访问: " + url + "\n" +
         "须使用 nodrel 管理站端口（默认 9000），不要填 8000 Auth API。\n" +
         first_code_points(decode_utf8_lossy(e.body()), kStatusBodyCodePoints);
}

std::string too_long_message(std::size_t limit_mib, const std::string& url) {
  return "manifest.json 超过 " + std::to_string(limit_mib) + " MiB，已停止读取：" + url + "\n" +
         "请确认管理站地址正确，且该地址返回的是 manifest.json。";
}

std::string network_message(const NetworkError& e, const std::string& url) {
  return "网络错误: " + e.message() + "\n" + "请求: " + url + "\n" +
         "请检查：1) 本机能打开浏览器访问同一地址 2) 防火墙 3) 是否应使用 https://";
}

// Whether the station gave a value: false, 0, an empty text, array or object
// and null all count as not given.
bool is_given(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
      return !value.empty() && !(value.is_string() && value.get_ref<const std::string&>().empty());
    default:
      return false;
  }
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

nlohmann::json http_get_json(const std::string& url, std::chrono::milliseconds timeout, const StopFlag* stop,
                             HttpSession* session, std::size_t body_limit_mib) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", kManifestAccept}};
  request.timeout = timeout;
  request.stop = stop;
  request.session = session;

  std::string body;
  try {
    const std::unique_ptr<HttpResponse> response = open_url(request);
    const std::size_t body_limit = body_limit_mib << 20;
    char buffer[64 * 1024];
    // One byte past the limit tells a body that is too long.
    while (body.size() <= body_limit) {
      const std::size_t n = response->read(buffer, std::min(sizeof buffer, body_limit + 1 - body.size()));
      if (n == 0) break;
      body.append(buffer, n);
    }
    if (body.size() > body_limit) throw Error(too_long_message(body_limit_mib, url));
  } catch (const HttpStatusError& e) {
    throw Error(status_message(e, url));
  } catch (const NetworkError& e) {
    throw Error(network_message(e, url));
  }

  return parse_manifest_body(body, url);
}

nlohmann::json parse_manifest_body(std::string_view body, const std::string& url) {
  if (!is_valid_utf8(body)) throw system_error(invalid_text_error(), url);
  // A byte-order mark is not JSON; the parser would skip it silently.
  const bool has_bom = body.rfind("\xEF\xBB\xBF", 0) == 0;
  nlohmann::json value = has_bom ? nlohmann::json(nlohmann::json::value_t::discarded)
                                 : nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) {
    throw Error("manifest.json 不是合法 JSON（可能被反代成登录页）: " +
                first_code_points(body, kJsonBodyCodePoints));
  }
  if (json_nests_deeper_than(body, kMaxJsonNesting)) {
    throw Error("manifest.json 中的数组或对象嵌套超过 " + std::to_string(kMaxJsonNesting) +
                " 层，无法读取。");
  }
  return value;
}

Manifest read_manifest(const nlohmann::json& document) {
  if (!document.is_object()) {
    throw Error("manifest.json 格式不对：顶层应为 JSON 对象，实际是" + std::string(document.type_name()) +
                "。");
  }
  const auto ok = document.find("ok");
  if (ok == document.end() || !is_given(*ok)) {
    const nlohmann::json* message = member(document, "message");
    if (message && is_given(*message)) throw Error(json_text(*message));
    throw Error("manifest.json 不可用（服务端 game_client 目录或接口异常）");
  }

  Manifest manifest;
  if (const nlohmann::json* files = member(document, "files")) {
    if (!files->is_array()) {
      throw Error("manifest.json 格式不对：files 应为数组，实际是" + std::string(files->type_name()) + "。");
    }
    for (std::size_t i = 0; i < files->size(); ++i) {
      if (!(*files)[i].is_object()) {
        throw Error("manifest.json 格式不对：files 的第 " + std::to_string(i + 1) + " 项应为对象，实际是" +
                    std::string((*files)[i].type_name()) + "。");
      }
      manifest.files.push_back((*files)[i]);
    }
  }
  if (const nlohmann::json* token = member(document, "version_token"))
    manifest.version_token = json_text(*token);
  if (const nlohmann::json* reused = member(document, "md5_reused")) manifest.md5_reused = json_text(*reused);
  const nlohmann::json* recomputed = member(document, "md5_recomputed");
  manifest.md5_recomputed = recomputed ? json_text(*recomputed) : "?";
  if (const nlohmann::json* launch = member(document, "launch_exe")) {
    if (launch->is_string())
      manifest.launch_exe = launch->get<std::string>();
    else
      manifest.ignored_launch_exe = json_excerpt(*launch);
  }
  return manifest;
}

}  // namespace morvane
