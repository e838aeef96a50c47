#include "station/manifest.h"

#include <algorithm>
#include <utility>

#include "base/error.h"
#include "base/json_text.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "station/manifest_signature.h"
#include "station/protocol.h"

namespace morvane {
namespace {

constexpr const char* kManifestAccept = "application/json, */*;q=0.8";
constexpr std::size_t kStatusBodyCodePoints = 800;
constexpr std::size_t kJsonBodyCodePoints = 400;
// A signature file is 89 bytes; reading stops well past that.
constexpr std::size_t kMaxSignatureBytes = 4096;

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

nlohmann::json* member(nlohmann::json& object, const char* key) {
  return const_cast<nlohmann::json*>(member(std::as_const(object), key));
}

HttpRequest manifest_request(const std::string& url, std::chrono::milliseconds timeout, const StopFlag* stop,
                             HttpSession* session) {
  HttpRequest request;
  request.url = url;
  // A cache between the player and the station (a CDN, a proxy) must ask the
  // station again: an old manifest sends players back to an old build, and a
  // manifest and signature refreshed at different moments do not match.
  // Pragma is for HTTP/1.0 caches, which know no Cache-Control.
  request.headers = {{"Accept", kManifestAccept}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  request.timeout = timeout;
  request.stop = stop;
  request.session = session;
  return request;
}

// The body, read to its end or until it is longer than `limit`.
std::string read_body(const HttpRequest& request, std::size_t limit = std::string::npos) {
  std::string body;
  const auto response = open_url(request);
  char buffer[64 * 1024];
  while (const std::size_t n = response->read(buffer, sizeof buffer)) {
    body.append(buffer, n);
    if (body.size() > limit) break;
  }
  return body;
}

std::string fetch_manifest_body(const HttpRequest& request, std::size_t limit_mib) {
  try {
    std::string body = read_body(request, limit_mib << 20);
    if (body.size() > (limit_mib << 20)) throw Error(too_long_message(limit_mib, request.url));
    return body;
  } catch (const HttpStatusError& e) {
    throw Error(status_message(e, request.url));
  } catch (const NetworkError& e) {
    throw Error(network_message(e, request.url));
  }
}

// Why the manifest cannot be trusted; empty when its signature file is one
// of its exact bytes made with `key`.
std::string signature_problem(const std::string& manifest, const HttpRequest& signature_request,
                              const P256PublicKey& key) {
  std::string signature;
  try {
    signature = read_body(signature_request, kMaxSignatureBytes);
  } catch (const HttpStatusError& e) {
    // A station that publishes no signature; any other status is the
    // station's own trouble and is shown as such.
    if (e.code() == 404 || e.code() == 410) return "不存在（HTTP " + std::to_string(e.code()) + "）";
    throw Error(status_message(e, signature_request.url));
  } catch (const NetworkError& e) {
    throw Error(network_message(e, signature_request.url));
  }
  if (!parse_manifest_signature(signature)) return "格式不对";
  if (!manifest_signed_by(manifest, signature, key)) return "与 manifest.json 不符";
  return "";
}

std::string refusal_message(const std::string& signature_url, const std::string& problem) {
  return "manifest.json 不是本游戏发布者签名的，已拒绝使用，没有更改任何文件。\n"
         "签名: " +
         signature_url + "（" + problem +
         "）\n"
         "可能是网络被劫持（公共 Wi-Fi、路由器、DNS），或管理站发布时没有用本游戏的密钥签名；"
         "请换个网络再试，或联系游戏发布者。";
}

// The packs as listed, or none at all when any of them is not as agreed: a
// list the updater cannot read whole is not worth reading in part.
std::vector<PackFile> read_packs(const nlohmann::json* value) {
  std::vector<PackFile> packs;
  if (!value || !value->is_array()) return packs;
  packs.reserve(value->size());
  for (const nlohmann::json& pack : *value) {
    if (!pack.is_object()) return {};
    const auto path = pack.find(manifest_key::kPacksPath);
    const auto size = pack.find(manifest_key::kPacksSize);
    if (path == pack.end() || !path->is_string() || path->get_ref<const std::string&>().empty() ||
        size == pack.end() || !size->is_number_integer() ||
        (!size->is_number_unsigned() && size->get<std::int64_t>() < 1) || size->get<std::uint64_t>() == 0)
      return {};
    packs.push_back({path->get<std::string>(), size->get<std::uint64_t>()});
  }
  return packs;
}

}  // namespace

nlohmann::json fetch_manifest(const std::string& url, std::chrono::milliseconds timeout, const StopFlag* stop,
                              HttpSession* session, std::size_t body_limit_mib) {
  return parse_manifest_body(
      fetch_manifest_body(manifest_request(url, timeout, stop, session), body_limit_mib), url);
}

nlohmann::json fetch_signed_manifest(const std::string& url, const P256PublicKey& key,
                                     std::chrono::milliseconds timeout, const StopFlag* stop,
                                     HttpSession* session, std::size_t body_limit_mib) {
  const HttpRequest request = manifest_request(url, timeout, stop, session);
  const HttpRequest signature_request =
      manifest_request(url + std::string(kSignatureSuffix), timeout, stop, session);
  std::string problem;
  // A build published between the two requests leaves a manifest and a
  // signature that do not belong together; the next pair does.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string body = fetch_manifest_body(request, body_limit_mib);
    problem = signature_problem(body, signature_request, key);
    if (problem.empty()) return parse_manifest_body(body, url);
  }
  throw Error(refusal_message(signature_request.url, problem));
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

Manifest read_manifest(nlohmann::json document) {
  if (!document.is_object()) {
    throw Error("manifest.json 格式不对：顶层应为 JSON 对象，实际是" + std::string(document.type_name()) +
                "。");
  }
  const auto ok = document.find(manifest_key::kOk);
  if (ok == document.end() || !is_given(*ok)) {
    const nlohmann::json* message = member(document, manifest_key::kMessage);
    if (message && is_given(*message)) throw Error(json_text(*message));
    throw Error("manifest.json 不可用（服务端 game_client 目录或接口异常）");
  }

  Manifest manifest;
  if (nlohmann::json* files = member(document, manifest_key::kFiles)) {
    if (!files->is_array()) {
      throw Error("manifest.json 格式不对：files 应为数组，实际是" + std::string(files->type_name()) + "。");
    }
    manifest.files.reserve(files->size());
    // Moved, not copied: a build of many files would hold its list twice.
    for (std::size_t i = 0; i < files->size(); ++i) {
      if (!(*files)[i].is_object()) {
        throw Error("manifest.json 格式不对：files 的第 " + std::to_string(i + 1) + " 项应为对象，实际是" +
                    std::string((*files)[i].type_name()) + "。");
      }
      manifest.files.push_back(std::move((*files)[i]));
    }
  }
  if (const nlohmann::json* token = member(document, manifest_key::kVersionToken))
    manifest.version_token = json_text(*token);
  if (const nlohmann::json* reused = member(document, manifest_key::kMd5Reused))
    manifest.md5_reused = json_text(*reused);
  const nlohmann::json* recomputed = member(document, manifest_key::kMd5Recomputed);
  manifest.md5_recomputed = recomputed ? json_text(*recomputed) : "?";
  if (nlohmann::json* sequence = member(document, manifest_key::kSequence))
    manifest.sequence = std::move(*sequence);
  if (nlohmann::json* expires = member(document, manifest_key::kExpires))
    manifest.expires = std::move(*expires);
  if (const nlohmann::json* launch = member(document, manifest_key::kLaunchExe)) {
    if (launch->is_string())
      manifest.launch_exe = launch->get<std::string>();
    else
      manifest.ignored_launch_exe = json_excerpt(*launch);
  }
  manifest.packs = read_packs(member(document, manifest_key::kPacks));
  return manifest;
}

bool pack_slice_fits(const PackSlice& slice, const std::vector<PackFile>& packs) {
  if (slice.pack >= packs.size()) return false;
  const std::uint64_t size = packs[slice.pack].size;
  return slice.offset < size && slice.stored <= size - slice.offset;
}

bool names_block_lists(const std::vector<nlohmann::json>& files) {
  return std::any_of(files.begin(), files.end(), [](const nlohmann::json& file) {
    return file.is_object() && file.contains(manifest_key::kBlocks);
  });
}

}  // namespace morvane
