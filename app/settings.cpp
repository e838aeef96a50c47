#include "app/settings.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_io.h"
#include "base/file_kind.h"
#include "base/game_root.h"
#include "base/json_text.h"
#include "base/text.h"

#ifndef MORVANE_DEFAULT_SERVER_BASE
#define MORVANE_DEFAULT_SERVER_BASE "http://127.0.0.1:9000"
#endif

namespace morvane {
namespace {

constexpr std::string_view kFixHint = "请修正或删除该文件后重新启动本程序。";

Error settings_error(std::string_view what, const std::filesystem::path& file, std::string_view detail = {}) {
  std::string message = std::string(what) + "\n" + path_to_utf8(file);
  if (!detail.empty()) message += "\n" + std::string(detail);
  return Error(message + "\n" + std::string(kFixHint));
}

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00" + to_hex(std::string(1, static_cast<char>(c)));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Strings as they are; null as an empty field; everything else as compact
// JSON (numbers in decimal, true/false, arrays and objects as written).
std::optional<std::string> field_text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_null()) return std::string();
  return json_text(*it);
}

LoadedSettings parse_settings(const std::filesystem::path& file, const std::string& bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
    throw settings_error("设置文件以 UTF-8 BOM（字节顺序标记）开头，无法读取：", file,
                         "请将它保存为不带 BOM 的 UTF-8 文本。");
  if (!is_valid_utf8(bytes)) throw settings_error("设置文件不是合法的 UTF-8 文本：", file);
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number too large for a double. The parser quotes
    // the bytes it stopped at, which can be the first byte of a character.
    throw settings_error("设置文件不是合法的 JSON：", file, decode_utf8_lossy(e.what()));
  }
  if (json_nests_deeper_than(bytes, kMaxJsonNesting)) {
    throw settings_error(
        "设置文件中的数组或对象嵌套超过 " + std::to_string(kMaxJsonNesting) + " 层，无法读取：", file);
  }
  if (!parsed.is_object()) throw settings_error("设置文件的内容不是 JSON 对象：", file);
  return LoadedSettings{field_text(parsed, "server_base"), field_text(parsed, "launch_exe")};
}

LoadedSettings create_defaults(const std::filesystem::path& file) {
  const Settings defaults{default_station(), kDefaultLaunchExe};
  try {
    save_settings(file, defaults);
  } catch (const Error& e) {
    throw settings_error("无法创建设置文件：", file, e.message());
  }
  return LoadedSettings{defaults.station, defaults.launch_exe};
}

}  // namespace

std::string default_station() { return MORVANE_DEFAULT_SERVER_BASE; }

Settings LoadedSettings::with_defaults() const {
  return Settings{station.value_or(default_station()), launch_exe.value_or(kDefaultLaunchExe)};
}

std::filesystem::path settings_path() { return game_root() / kSettingsFileName; }

LoadedSettings load_or_create_settings() { return load_or_create_settings(settings_path()); }

LoadedSettings load_or_create_settings(const std::filesystem::path& file) {
  // What cannot be told is left to the read, which says why it fails.
  FileKind kind = FileKind::kFile;
  try {
    kind = file_kind(file);
  } catch (const Error&) {
  }
  // Anything that is there but not a plain file (a folder, say) gets the same
  // treatment as a missing file: writing the defaults will fail and say why.
  if (kind != FileKind::kFile) return create_defaults(file);
  std::string bytes;
  try {
    bytes = read_whole_file(file);
  } catch (const Error& e) {
    throw settings_error("无法读取设置文件：", file, e.message());
  }
  // A power cut while the file is rewritten in place can leave it empty or
  // zero-filled; nothing of the player's is left in it to protect.
  if (bytes.find_first_not_of('\0') == std::string::npos) return create_defaults(file);
  return parse_settings(file, bytes);
}

void save_settings(const Settings& settings) { save_settings(settings_path(), settings); }

void save_settings(const std::filesystem::path& file, const Settings& settings) {
  overwrite_file(file, format_settings(settings, settings_eol()));
}

Settings settings_from_fields(std::string_view station, std::string_view launch_text) {
  return Settings{trim_ws(station), replace_all(trim_ws(launch_text), "\\", "/")};
}

std::string format_settings(const Settings& settings, std::string_view eol) {
  std::string out = "{";
  out += eol;
  out += "  \"server_base\": " + quote(settings.station) + ",";
  out += eol;
  out += "  \"launch_exe\": " + quote(settings.launch_exe);
  out += eol;
  out += "}";
  return out;
}

}  // namespace morvane
