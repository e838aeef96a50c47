/*
 * Checks the manifest's way from the station to a Manifest value. The FetchManifest tests script a
 * local station's replies and compare the error text the player would see, down to its line
 * breaks. The later tests need no network: parse_manifest_body gets a body, read_manifest a JSON
 * document and pack_slice_fits a slice with its packs. Small helpers turn a thrown Error into its
 * message, so that a table can list accepted and refused input side by side.
 */
#include "station/manifest.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "station/address.h"
#include "tests/scripted_station.h"

namespace morvane {
namespace {

using nlohmann::json;
using testing_support::Reply;
using testing_support::ScriptedStation;
using namespace std::chrono_literals;

const char* const MANIFEST_PATH = "/web/game_client/manifest.json";
const std::string PORT_LINE = "须使用 nodrel 管理站端口（默认 9000），不要填 8000 Auth API。";
const std::string CHECK_LINE = "请检查：1) 本机能打开浏览器访问同一地址 2) 防火墙 3) 是否应使用 https://";

// Fails the test when nothing is thrown, but still returns, so the caller's comparison fails as
// well instead of ending the run.
std::string message_of(const std::string& url) {
  try {
    fetch_manifest(url);
  } catch (const Error& e) {
    return e.message();
  }
  ADD_FAILURE() << "no error for " << url;
  return "";
}

// n characters, two and three bytes long in turn.
std::string chinese_text(std::size_t n) {
  // The mixed widths show whether an excerpt is cut by characters or by bytes: a cut by bytes
  // would keep another number of characters and could split one.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += (i % 2) ? "é" : "页";
  return s;
}

// GoogleTest builds a new fixture for each test, so replies scripted and requests recorded in one
// test do not reach the next. Within a test, a later reply for the same path takes the place of
// the earlier one.
class FetchManifest : public ::testing::Test {
 protected:
  std::string manifest_url() const { return morvane::manifest_url(station.base()); }
  ScriptedStation station;
};

TEST_F(FetchManifest, ReturnsTheDocument) {
  // The path with non-ASCII text must come back unchanged, as the whole document is compared.
  const json manifest = {{"ok", true}, {"files", json::array({{{"path", "中文/a.pak"}, {"md5", "0"}}})}};
  station.serve_manifest(manifest);
  EXPECT_EQ(fetch_manifest(manifest_url()), manifest);
  const auto requests = station.requests_for(MANIFEST_PATH);
  // An ASSERT, because requests[0] is read next.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header_values("Accept"), std::vector<std::string>{"application/json, */*;q=0.8"});
  EXPECT_EQ(requests[0].header_values("Cache-Control"), std::vector<std::string>{"no-cache"});
  EXPECT_EQ(requests[0].header_values("Pragma"), std::vector<std::string>{"no-cache"});
}

TEST_F(FetchManifest, StatusErrorShowsTheStartOfThePage) {
  // The page has 6 + 1994 = 2000 characters. The message keeps the first 800, which is the tag's 6
  // and 794 of the text.
  const std::string page = "<html>" + chinese_text(1994);
  station.answer_status(MANIFEST_PATH, 404, "Not Found", page);
  EXPECT_EQ(message_of(manifest_url()), "服务器返回 HTTP 404 Not Found\n请确认地址可访问: " + manifest_url() +
                                            "\n" + PORT_LINE + "\n<html>" + chinese_text(794));

  // Without a page the message still ends in the line break that would precede the excerpt.
  station.answer_status(MANIFEST_PATH, 500, "Internal Server Error");
  EXPECT_EQ(message_of(manifest_url()), "服务器返回 HTTP 500 Internal Server Error\n请确认地址可访问: " +
                                            manifest_url() + "\n" + PORT_LINE + "\n");

  // A cut four-byte sequence is one replacement character, a stray byte another.
  station.answer_status(MANIFEST_PATH, 502, "Bad Gateway",
                        "a\xF0\x9F\x98"
                        "b\xFF");
  EXPECT_EQ(message_of(manifest_url()),
            "服务器返回 HTTP 502 Bad Gateway\n请确认地址可访问: " + manifest_url() + "\n" + PORT_LINE +
                "\na\xEF\xBF\xBD"
                "b\xEF\xBF\xBD");
}

TEST_F(FetchManifest, ClientMadeStatusErrorsNameTheirReason) {
  // The client cannot follow a mailto address. It keeps the status 302 and puts its own
  // explanation where the server's reason phrase would stand.
  station.redirect(MANIFEST_PATH, 302, "mailto:someone@example.com");
  EXPECT_EQ(message_of(manifest_url()),
            "服务器返回 HTTP 302 重定向到不支持的地址: mailto:someone@example.com\n"
            "请确认地址可访问: " +
                manifest_url() + "\n" + PORT_LINE + "\n");
}

TEST_F(FetchManifest, LoginPageIsNotJson) {
  const std::string page = "<!DOCTYPE html><title>登录</title>" + chinese_text(600);
  station.serve(MANIFEST_PATH, page, {{"Content-Type", "text/html"}});
  // The start is 32 characters long, counting the two of the title as one each, so 400 - 32 = 368
  // characters of the text fill up the excerpt of 400.
  const std::string start = "<!DOCTYPE html><title>登录</title>";
  EXPECT_EQ(message_of(manifest_url()),
            "manifest.json 不是合法 JSON（可能被反代成登录页）: " + start + chinese_text(400 - 32));

  // A byte order mark makes the body fail although valid JSON follows it, and the mark is kept in
  // the excerpt.
  station.serve(MANIFEST_PATH, "\xEF\xBB\xBF{\"ok\": true}");
  EXPECT_EQ(message_of(manifest_url()),
            "manifest.json 不是合法 JSON（可能被反代成登录页）: \xEF\xBB\xBF{\"ok\": true}");

  // An empty body is refused as well, with nothing after the colon.
  station.serve(MANIFEST_PATH, "");
  EXPECT_EQ(message_of(manifest_url()), "manifest.json 不是合法 JSON（可能被反代成登录页）: ");
}

TEST_F(FetchManifest, InvalidUtf8IsNotRewritten) {
  // The two escaped bytes are not valid UTF-8. The failure must not be reported as the login page
  // case, yet it must still name the address.
  station.serve(MANIFEST_PATH, "{\"ok\": \"\xC0\xAF\"}");
  const std::string message = message_of(manifest_url());
  EXPECT_EQ(message.find("manifest.json 不是合法 JSON"), std::string::npos) << message;
  EXPECT_NE(message.find(manifest_url()), std::string::npos) << message;
}

TEST_F(FetchManifest, NetworkErrorTellsWhatToCheck) {
  // Port 1 on the local machine is expected to have no listener, so the connection fails at once
  // without leaving the machine.
  const std::string nowhere = "http://127.0.0.1:1/web/game_client/manifest.json";
  const std::string message = message_of(nowhere);
#ifdef _WIN32
  const std::string connection_failure = "12029";
#else
  const std::string connection_failure = "CURLE_COULDNT_CONNECT";
#endif
  const std::string tail = "\n请求: " + nowhere + "\n" + CHECK_LINE;
  EXPECT_EQ(message.rfind("网络错误: ", 0), 0u) << message;
  // Looks for the platform's own failure code in the first line alone, since the following lines
  // repeat the address and the advice.
  EXPECT_NE(message.substr(0, message.find('\n')).find(connection_failure), std::string::npos) << message;
  // Guards the subtraction below: with a message shorter than the tail, the unsigned difference
  // would wrap and substr would throw.
  ASSERT_GE(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);

  // The redirect leads to an https address where the request fails. The message must name the
  // address first asked for, not the redirect's target.
  station.redirect(MANIFEST_PATH, 302, station.https_url(MANIFEST_PATH));
  const std::string tls = message_of(manifest_url());
  EXPECT_EQ(tls.rfind("网络错误: ", 0), 0u) << tls;
  EXPECT_NE(tls.find("\n请求: " + manifest_url() + "\n" + CHECK_LINE), std::string::npos) << tls;

  // A station address without a host also ends as a network error.
  EXPECT_EQ(
      message_of(normalize_station("http://") + "/web/game_client/manifest.json").rfind("网络错误: ", 0), 0u);
}

// An endless body, or merely one too long, is refused once it passes the
// bound instead of filling the player's memory; one of exactly the bound is
// read.
TEST_F(FetchManifest, BodyPastTheBoundIsRefused) {
  EXPECT_EQ(kManifestBodyLimitMiB, 256u);
  // The last argument lowers the bound to 1 MiB, which keeps the bodies small. The 20 seconds are
  // there so that the bound, not the timeout, ends the endless reply.
  const auto get = [&] { return fetch_manifest(manifest_url(), 20s, nullptr, nullptr, 1); };
  const auto error_of_get = [&] {
    try {
      get();
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("(accepted)");
  };
  const std::string refusal = "manifest.json 超过 1 MiB，已停止读取：" + manifest_url() +
                              "\n请确认管理站地址正确，且该地址返回的是 manifest.json。";

  // An endless reply shows that the body is measured while it arrives; a check after the last byte
  // would not be reached.
  station.route(MANIFEST_PATH, Reply("[").repeated_endlessly());
  EXPECT_EQ(error_of_get(), refusal);

  std::string exact = R"({"ok":true,"pad":")";
  // Two bytes are left for the closing quote and brace, so the body is exactly 1048576 bytes long.
  exact.resize((1 << 20) - 2, 'x');
  exact += "\"}";
  station.serve(MANIFEST_PATH, exact);
  EXPECT_EQ(get().at("ok"), true);
  // A trailing space keeps the JSON valid, so the length alone, 1048577 bytes, can cause the
  // refusal.
  station.serve(MANIFEST_PATH, exact + " ");
  EXPECT_EQ(error_of_get(), refusal);
}

TEST_F(FetchManifest, TimeoutIsNotRewritten) {
  // The body starts and then stalls, so the client is already reading it when the time runs out.
  station.route(MANIFEST_PATH, Reply("{}").stalled_after(1));
  try {
    // Long enough that the request and its headers always make it on a
    // loaded machine: the timeout is meant to strike in the body's stall,
    // and one striking earlier is reported as a network error instead.
    fetch_manifest(manifest_url(), 2s);
    ADD_FAILURE() << "no error";
  } catch (const Cancelled&) {
    ADD_FAILURE() << "cancelled";
  } catch (const Error& e) {
    // Neither the network wording nor the manifest's name may appear: a timeout in the body keeps
    // its own message.
    EXPECT_EQ(e.message().find("网络错误"), std::string::npos) << e.message();
    EXPECT_EQ(e.message().find("manifest.json"), std::string::npos) << e.message();
  }
}

// What the signature request shares with the manifest's: its station's own
// troubles are reported as they are, never as an unsigned manifest, and
// never retried.
TEST_F(FetchManifest, SignatureTheStationCannotGiveIsNoRefusal) {
  const std::string signature_path = std::string(MANIFEST_PATH) + ".sig";
  const P256PublicKey any_key{};
  // Gives the message of the fetch, or "(accepted)" when it succeeds. The timeout is a parameter
  // because the stalled reply needs a short one.
  const auto signed_message = [&](std::chrono::milliseconds timeout) {
    try {
      fetch_signed_manifest(manifest_url(), any_key, timeout);
    } catch (const Error& e) {
      return e.message();
    }
    return std::string("(accepted)");
  };
  station.serve_manifest({{"ok", true}});

  // The manifest itself is served well, so the failure can come from the signature request alone,
  // and the message names the address ending in .sig.
  station.answer_status(signature_path, 503, "Service Unavailable", "busy");
  EXPECT_EQ(signed_message(20s), "服务器返回 HTTP 503 Service Unavailable\n请确认地址可访问: " +
                                     manifest_url() + ".sig\n" + PORT_LINE + "\nbusy");
  const auto requests = station.requests_for(signature_path);
  // Exactly one request shows that the 503 was not tried again.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header_values("Accept"), std::vector<std::string>{"application/json, */*;q=0.8"});
  EXPECT_EQ(requests[0].header_values("Cache-Control"), std::vector<std::string>{"no-cache"});
  EXPECT_EQ(requests[0].header_values("Pragma"), std::vector<std::string>{"no-cache"});

  station.route(signature_path, Reply("AAAA").stalled_after(1));
  // 300 ms is enough here. The checks rule out a refusal over the signature and a success, so it
  // does not matter at which stage the timeout strikes.
  const std::string timeout = signed_message(300ms);
  EXPECT_EQ(timeout.find("不是本游戏发布者签名"), std::string::npos) << timeout;
  EXPECT_NE(timeout, "(accepted)");
}

std::string read_error(const json& document) {
  try {
    read_manifest(document);
  } catch (const Error& e) {
    return e.message();
  }
  return "(accepted)";
}

// Hands the body over directly, so the address is not contacted.
std::string body_error(const std::string& body) {
  try {
    parse_manifest_body(body, "http://h/web/game_client/manifest.json");
  } catch (const Error& e) {
    return e.message();
  }
  return "(accepted)";
}

// Nested deeper, the document would exhaust the run thread's stack where it
// is copied or written out as text (the message below).
TEST(ParseManifestBody, RefusesNestingDeeperThanTheLimit) {
  // The outer object is one level and the arrays make up the rest: nested(1000) holds 999 arrays
  // and is the deepest accepted body.
  const auto nested = [](std::size_t levels) {
    return "{\"ok\":0,\"message\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // An ok of 0 passes here, as parse_manifest_body does not judge it; read_manifest does.
  EXPECT_EQ(body_error(nested(1000)), "(accepted)");
  EXPECT_EQ(body_error(nested(1001)), "manifest.json 中的数组或对象嵌套超过 1000 层，无法读取。");
  // So many levels show that the refusal itself does not run out of stack.
  EXPECT_EQ(body_error(nested(200000)), "manifest.json 中的数组或对象嵌套超过 1000 层，无法读取。");
}

TEST(ReadManifest, OkMustBeGiven) {
  const std::string builtin = "manifest.json 不可用（服务端 game_client 目录或接口异常）";
  struct Case {
    json document;
    std::string error;
  };
  // ok counts as not given when it is absent, null, false, zero, or an empty text, array or
  // object. Other values pass, even the text "no" and an array holding 0. A refusal shows the
  // document's message, with 42 turned into text, and falls back to the built-in one when that is
  // null, empty or absent.
  const Case cases[] = {
      {{{"ok", false}, {"message", "游戏目录为空"}}, "游戏目录为空"},
      {{{"ok", 0}}, builtin},
      {{{"ok", 0.0}, {"message", ""}}, builtin},
      {{{"ok", nullptr}, {"message", nullptr}}, builtin},
      {{{"ok", ""}}, builtin},
      {{{"ok", json::array()}}, builtin},
      {{{"ok", json::object()}}, builtin},
      {{{"message", "no ok"}}, "no ok"},
      {{{"ok", false}, {"message", 42}}, "42"},
      {{{"ok", true}}, "(accepted)"},
      {{{"ok", -1}}, "(accepted)"},
      {{{"ok", 0.5}}, "(accepted)"},
      {{{"ok", "no"}}, "(accepted)"},
      {{{"ok", json::array({0})}}, "(accepted)"},
      {{{"ok", {{"a", 1}}}}, "(accepted)"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.document), c.error) << c.document.dump();
}

TEST(ReadManifest, RejectsBadShapes) {
  EXPECT_EQ(read_error(json::array({{{"ok", true}}})),
            "manifest.json 格式不对：顶层应为 JSON 对象，实际是array。");
  EXPECT_EQ(read_error("text"), "manifest.json 格式不对：顶层应为 JSON 对象，实际是string。");
  // The braces around the single path pair make an object, not an array, which is the mistake this
  // case needs.
  EXPECT_EQ(read_error({{"ok", true}, {"files", {{"path", "a"}}}}),
            "manifest.json 格式不对：files 应为数组，实际是object。");
  EXPECT_EQ(read_error({{"ok", true}, {"files", "a.pak"}}),
            "manifest.json 格式不对：files 应为数组，实际是string。");
  // The message counts from 1, so the text at index 1 is the second item.
  EXPECT_EQ(read_error({{"ok", true}, {"files", json::array({{{"path", "a"}}, "b"})}}),
            "manifest.json 格式不对：files 的第 2 项应为对象，实际是string。");
}

TEST(ReadManifest, LaunchExeThatIsNotTextCountsAsEmpty) {
  struct Case {
    json value;
    std::string ignored;
  };
  // A value of another type is not used as launch_exe but kept as JSON text in ignored_launch_exe.
  // Null is treated as absent and leaves both empty, and text is taken whole even at 300
  // characters.
  const Case cases[] = {
      {5, "5"},
      {false, "false"},
      {json::array({"Game.exe"}), "[\"Game.exe\"]"},
      {json{{"win64", "Game.exe"}}, "{\"win64\":\"Game.exe\"}"},
      {std::string(300, 'x'), ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    const Manifest m = read_manifest({{"ok", true}, {"launch_exe", c.value}});
    EXPECT_EQ(m.launch_exe, c.value.is_string() ? c.value.get<std::string>() : "") << c.value.dump();
    EXPECT_EQ(m.ignored_launch_exe, c.ignored) << c.value.dump();
  }
  // The kept text is cut after 200 characters: a bracket, a quote and 198 of the y's.
  EXPECT_EQ(
      read_manifest({{"ok", true}, {"launch_exe", json::array({std::string(300, 'y')})}}).ignored_launch_exe,
      "[\"" + std::string(198, 'y') + "…");
}

TEST(ReadManifest, TakesItsValues) {
  const json entry = {{"path", "Game/a.pak"}, {"md5", "d41d8cd98f00b204e9800998ecf8427e"}, {"size", 3}};
  const Manifest full = read_manifest({{"ok", 1},
                                       {"files", json::array({entry})},
                                       {"version_token", 20240101},
                                       {"md5_reused", 7},
                                       {"md5_recomputed", 2},
                                       {"launch_exe", "Game/Game.exe"},
                                       {"other", "ignored"}});
  ASSERT_EQ(full.files.size(), 1u);
  EXPECT_EQ(full.files[0], entry);
  // Numbers are taken over as text, here and for the two md5 counts.
  EXPECT_EQ(full.version_token, "20240101");
  EXPECT_EQ(full.md5_reused, "7");
  EXPECT_EQ(full.md5_recomputed, "2");
  EXPECT_EQ(full.launch_exe, "Game/Game.exe");

  const Manifest bare =
      read_manifest({{"ok", true}, {"files", nullptr}, {"md5_reused", nullptr}, {"launch_exe", nullptr}});
  EXPECT_TRUE(bare.files.empty());
  EXPECT_EQ(bare.version_token, "");
  // The defaults differ: a null md5_reused gives nullopt, while an md5_recomputed left out gives
  // "?".
  EXPECT_EQ(bare.md5_reused, std::nullopt);
  EXPECT_EQ(bare.md5_recomputed, "?");
  EXPECT_EQ(bare.launch_exe, "");
  EXPECT_TRUE(read_manifest({{"ok", true}}).files.empty());
}

TEST(ReadManifest, PacksAreAllAsAgreedOrNone) {
  const json good = {{"path", "morvane-packs/a.pack"}, {"size", 100}};
  EXPECT_EQ(
      read_manifest({{"ok", 1}, {"packs", json::array({good, {{"path", "p/b.pack"}, {"size", 7}}})}}).packs,
      (std::vector<PackFile>{{"morvane-packs/a.pack", 100}, {"p/b.pack", 7}}));
  // One bad item drops the whole list, even with a good one before it. Slices name their pack by
  // index, so leaving out a single item would shift the ones after it and point slices at the
  // wrong pack.
  const json bad[] = {
      nullptr,
      "morvane-packs/a.pack",
      json::object(),
      json::array({good, "b.pack"}),
      json::array({good, {{"path", "b.pack"}}}),
      json::array({good, {{"path", "b.pack"}, {"size", 0}}}),
      json::array({good, {{"path", "b.pack"}, {"size", -5}}}),
      json::array({good, {{"path", "b.pack"}, {"size", 1.5}}}),
      json::array({good, {{"path", "b.pack"}, {"size", "7"}}}),
      json::array({good, {{"path", ""}, {"size", 7}}}),
      json::array({good, {{"path", 3}, {"size", 7}}}),
  };
  for (const json& packs : bad)
    EXPECT_TRUE(read_manifest({{"ok", 1}, {"packs", packs}}).packs.empty()) << packs;
  EXPECT_TRUE(read_manifest({{"ok", 1}}).packs.empty());
}

TEST(PackSliceFits, InsideItsPackOnly) {
  const std::vector<PackFile> packs = {{"a.pack", 100}, {"b.pack", 10}};
  struct Case {
    PackSlice slice;
    bool fits;
  };
  // A slice fits when its pack exists and offset + stored does not pass the pack's size: 99 + 1 =
  // 100 fits, 99 + 2 = 101 does not. Index 2 is one past the two packs. The zlib flag makes no
  // difference, as the stored length is what counts.
  const Case cases[] = {
      {{0, 0, 100, false}, true}, {{0, 99, 1, false}, true},   {{1, 0, 10, true}, true},
      {{0, 99, 2, false}, false}, {{0, 100, 1, false}, false}, {{1, 5, 6, false}, false},
      {{2, 0, 1, false}, false},  {{0, 1, 100, true}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pack_slice_fits(c.slice, packs), c.fits)
        << c.slice.pack << " " << c.slice.offset << " " << c.slice.stored;
  // With no packs even index 0 is out of range, which is what remains after a list was dropped.
  EXPECT_FALSE(pack_slice_fits({0, 0, 1, false}, {}));
}

}  // namespace
}  // namespace morvane
