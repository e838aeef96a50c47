#include "app/settings.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/game_root.h"
#include "base/text.h"
#include "tests/error_of.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::read_file_bytes;
using testing_support::TempDir;

TEST(FormatSettings, LayoutAndLineBreaks) {
  const Settings s{"http://127.0.0.1:9000", "MyProject.exe"};
  EXPECT_EQ(format_settings(s, "\n"),
            "{\n  \"server_base\": \"http://127.0.0.1:9000\",\n  \"launch_exe\": \"MyProject.exe\"\n}");
  EXPECT_EQ(format_settings(s, "\r\n"),
            "{\r\n  \"server_base\": \"http://127.0.0.1:9000\",\r\n  \"launch_exe\": "
            "\"MyProject.exe\"\r\n}");
}

TEST(FormatSettings, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"a/b\x7f", "a/b\x7f"},
      {"\xE6\xB8\xB8\xE6\x88\x8F/\xE5\x90\xAF\xE5\x8A\xA8.exe",
       "\xE6\xB8\xB8\xE6\x88\x8F/\xE5\x90\xAF\xE5\x8A\xA8.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_settings({"", c.value}, "\n"),
              "{\n  \"server_base\": \"\",\n  \"launch_exe\": \"" + c.written + "\"\n}");
  }
}

TEST(SettingsFromFields, TrimsAndTurnsBackslashes) {
  struct Case {
    const char* station;
    const char* launch;
    const char* saved_station;
    const char* saved_launch;
  };
  const Case cases[] = {
      {"  127.0.0.1:9000/ ", "MyProject.exe", "127.0.0.1:9000/", "MyProject.exe"},
      {"\xE3\x80\x80http://h\xC2\xA0", " Bin\\Game.exe\t", "http://h", "Bin/Game.exe"},
      {"", "", "", ""},
      {" ", "\\\\a\\b", "", "//a/b"},
  };
  for (const auto& c : cases) {
    const Settings s = settings_from_fields(c.station, c.launch);
    EXPECT_EQ(s.station, c.saved_station);
    EXPECT_EQ(s.launch_exe, c.saved_launch);
  }
}

TEST(LoadOrCreateSettings, CreatesDefaultsWhenMissing) {
  TempDir dir;
  const auto file = dir / "updater_config.json";
  const LoadedSettings loaded = load_or_create_settings(file);
  EXPECT_EQ(loaded.station, default_station());
  EXPECT_EQ(loaded.launch_exe, "MyProject.exe");
  EXPECT_EQ(default_station(), "http://127.0.0.1:9000");
  EXPECT_EQ(read_file_bytes(file),
            format_settings({"http://127.0.0.1:9000", "MyProject.exe"}, settings_eol()));
}

TEST(LoadOrCreateSettings, EmptyOrZeroFilledFileIsWrittenAgainWithDefaults) {
  for (const std::string& content : {std::string(), std::string(64, '\0')}) {
    TempDir dir;
    const auto file = dir.write("updater_config.json", content);
    const LoadedSettings loaded = load_or_create_settings(file);
    EXPECT_EQ(loaded.station, default_station());
    EXPECT_EQ(loaded.launch_exe, "MyProject.exe");
    EXPECT_EQ(read_file_bytes(file),
              format_settings({default_station(), "MyProject.exe"}, settings_eol()));
  }
}

TEST(LoadOrCreateSettings, ReadsValuesAndLeavesFileAlone) {
  struct Case {
    const char* content;
    std::optional<std::string> station;
    std::optional<std::string> launch_exe;
  };
  const Case cases[] = {
      {R"({"server_base": "h:9000", "launch_exe": "A/B.exe", "extra": 1})", "h:9000", "A/B.exe"},
      {R"({"server_base": ""})", "", std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"({"server_base": 9000, "launch_exe": null})", "9000", ""},
      {R"({"server_base": -12, "launch_exe": 1.5})", "-12", "1.5"},
      {R"({"server_base": true, "launch_exe": false})", "true", "false"},
      {R"({"server_base": [1,"a"], "launch_exe": {"k":"v"}})", "[1,\"a\"]", "{\"k\":\"v\"}"},
      {"{\"launch_exe\": \"\xE6\xB8\xB8\xE6\x88\x8F.exe\"}", std::nullopt, "\xE6\xB8\xB8\xE6\x88\x8F.exe"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.write("updater_config.json", c.content);
    const LoadedSettings loaded = load_or_create_settings(file);
    EXPECT_EQ(loaded.station, c.station) << c.content;
    EXPECT_EQ(loaded.launch_exe, c.launch_exe) << c.content;
    EXPECT_EQ(read_file_bytes(file), c.content);
  }
}

TEST(LoadedSettings, DefaultsOnlyForAbsentKeys) {
  EXPECT_EQ(LoadedSettings({std::nullopt, std::nullopt}).with_defaults().launch_exe, "MyProject.exe");
  EXPECT_EQ(LoadedSettings({std::nullopt, std::nullopt}).with_defaults().station, default_station());
  EXPECT_EQ(LoadedSettings({"", ""}).with_defaults().station, "");
  EXPECT_EQ(LoadedSettings({"", ""}).with_defaults().launch_exe, "");
}

TEST(LoadOrCreateSettings, RefusesUnusableFileWithoutTouchingIt) {
  struct Case {
    std::string content;
    std::string first_line;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"server_base\": \"h\"}", "设置文件以 UTF-8 BOM（字节顺序标记）开头，无法读取："},
      {"{\"server_base\": \"\xC3\x28\"}", "设置文件不是合法的 UTF-8 文本："},
      {"{\"server_base\": ", "设置文件不是合法的 JSON："},
      {std::string(" \0", 2), "设置文件不是合法的 JSON："},
      {"{\"server_base\": 1e400}", "设置文件不是合法的 JSON："},
      {"[\"a\"]", "设置文件的内容不是 JSON 对象："},
      {"\"text\"", "设置文件的内容不是 JSON 对象："},
      {"{\"launch_exe\":" + std::string(1000, '[') + std::string(1000, ']') + "}",
       "设置文件中的数组或对象嵌套超过 1000 层，无法读取："},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.write("updater_config.json", c.content);
    try {
      load_or_create_settings(file);
      ADD_FAILURE() << "accepted: " << c.content;
    } catch (const Error& e) {
      const std::string message = e.message();
      EXPECT_EQ(message.substr(0, message.find('\n')), c.first_line);
      EXPECT_NE(message.find(path_to_utf8(file)), std::string::npos) << message;
      EXPECT_NE(message.find("请修正或删除该文件后重新启动本程序。"), std::string::npos);
    }
    EXPECT_EQ(read_file_bytes(file), c.content);
  }
}

TEST(LoadOrCreateSettings, ParseErrorQuotesWholeCharacters) {
  TempDir dir;
  // The parser stops at the first byte of "中".
  const auto file = dir.write("updater_config.json",
                              "\xE4\xB8\xAD"
                              "2]");
  EXPECT_EQ(testing_support::error_of([&] { load_or_create_settings(file); }),
            "设置文件不是合法的 JSON：\n" + path_to_utf8(file) +
                "\n[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
                "parsing value - invalid literal; last read: '\xEF\xBF\xBD'\n"
                "请修正或删除该文件后重新启动本程序。");
}

TEST(LoadOrCreateSettings, FolderInTheWayIsReported) {
  TempDir dir;
  std::filesystem::create_directory(dir / "updater_config.json");
  try {
    load_or_create_settings(dir / "updater_config.json");
    ADD_FAILURE() << "accepted a folder";
  } catch (const Error& e) {
    EXPECT_EQ(e.message().rfind("无法创建设置文件：\n", 0), 0u) << e.message();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "updater_config.json"));
}

TEST(SaveSettings, WritesBothKeysOnlyOverExistingFile) {
  TempDir dir;
  const auto file = dir.write("updater_config.json", R"({"server_base": "x", "extra": [1, 2, 3, 4, 5, 6]})");
  save_settings(file, settings_from_fields(" 127.0.0.1:9000/ ", "Bin\\\xE6\xB8\xB8.exe"));
  EXPECT_EQ(read_file_bytes(file),
            format_settings({"127.0.0.1:9000/", "Bin/\xE6\xB8\xB8.exe"}, settings_eol()));
  const LoadedSettings again = load_or_create_settings(file);
  EXPECT_EQ(again.station, "127.0.0.1:9000/");
  EXPECT_EQ(again.launch_exe, "Bin/\xE6\xB8\xB8.exe");
}

TEST(GameRoot, IsTheFolderOfTheRunningProgram) {
  const auto root = game_root();
  EXPECT_TRUE(root.is_absolute());
  EXPECT_TRUE(std::filesystem::is_directory(root));
  EXPECT_EQ(settings_path(), root / "updater_config.json");
  EXPECT_EQ(own_executable().parent_path(), root);
  EXPECT_TRUE(std::filesystem::is_regular_file(own_executable()));
  EXPECT_EQ(own_executable().stem(), "morvane_tests");
}

}  // namespace
}  // namespace morvane
