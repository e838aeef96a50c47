#include "net/range_get.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tests/scripted_station.h"

namespace morvane {
namespace {

using testing_support::RangeAnswer;
using testing_support::Reply;
using testing_support::ScriptedStation;
using namespace std::chrono_literals;

// Bytes of every value, so that a byte lost or shifted anywhere shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = 60s;
  return request;
}

std::string read_all(RangeResponse& response) {
  std::string body;
  char buffer[16384];
  while (const std::size_t n = response.read(buffer, sizeof buffer)) body.append(buffer, n);
  return body;
}

enum class Outcome {
  kRange,      // 206 accepted: the body is the range's bytes
  kWholeFile,  // 200: the body is the whole file
  kRefused,    // get_range throws RangeRefused: the server cannot serve it
  kStatus,     // get_range throws HttpStatusError
  kCut,        // get_range answers, the body ends early: ConnectionError
  kTooLong,    // get_range answers, the body goes on past the range
};

struct Case {
  const char* name;
  Reply reply;
  ByteRange range;
  Outcome outcome;
};

Reply partial(std::string body, const char* content_range) {
  return Reply(std::move(body))
      .with_status(206, "Partial Content")
      .with_header("Content-Range", content_range);
}

// What the server answers decides what a range request gives: only the
// exact bytes asked for, or the whole file from a server without ranges.
TEST(GetRange, AcceptsOnlyTheRangeAskedForOrTheWholeFile) {
  const std::string file = pattern(100000);
  const std::uint64_t last = file.size() - 1;
  const Reply honoured = Reply(file).answering_ranges(RangeAnswer::kHonoured);
  const std::vector<Case> cases = {
      {"first byte", honoured, {0, 0}, Outcome::kRange},
      {"middle", honoured, {1000, 70000}, Outcome::kRange},
      {"last byte", honoured, {last, last}, Outcome::kRange},
      {"all bytes", honoured, {0, last}, Outcome::kRange},
      {"clipped by the server", honoured, {99990, 200000}, Outcome::kRefused},
      {"beyond the end", honoured, {file.size(), file.size() + 10}, Outcome::kStatus},
      {"ranges ignored", Reply(file), {10, 20}, Outcome::kWholeFile},
      {"other bytes", Reply(file).answering_ranges(RangeAnswer::kWrongRange), {10, 20}, Outcome::kRefused},
      {"other bytes at the end",
       Reply(file).answering_ranges(RangeAnswer::kWrongRange),
       {99000, last},
       Outcome::kRefused},
      {"multipart", Reply(file).answering_ranges(RangeAnswer::kMultipart), {10, 20}, Outcome::kRefused},
      {"connection ends early",
       Reply(file).answering_ranges(RangeAnswer::kShortBody),
       {0, 65535},
       Outcome::kCut},
      {"size unknown", partial(file.substr(10, 11), "bytes 10-20/*"), {10, 20}, Outcome::kRange},
      {"unit in capitals", partial(file.substr(10, 11), "Bytes 10-20/100000"), {10, 20}, Outcome::kRange},
      {"no Content-Range",
       Reply(file.substr(10, 11)).with_status(206, "Partial Content"),
       {10, 20},
       Outcome::kRefused},
      {"size inside the range", partial(file.substr(10, 11), "bytes 10-20/15"), {10, 20}, Outcome::kRefused},
      {"no size", partial(file.substr(10, 11), "bytes 10-20"), {10, 20}, Outcome::kRefused},
      {"request syntax", partial(file.substr(10, 11), "bytes=10-20/100000"), {10, 20}, Outcome::kRefused},
      {"signed", partial(file.substr(10, 11), "bytes +10-20/100000"), {10, 20}, Outcome::kRefused},
      {"shorter by its length",
       partial(file.substr(10, 5), "bytes 10-20/100000"),
       {10, 20},
       Outcome::kRefused},
      {"shorter to the end",
       partial(file.substr(10, 5), "bytes 10-20/100000").without_length(),
       {10, 20},
       Outcome::kCut},
      {"longer to the end",
       partial(file.substr(10, 20), "bytes 10-20/100000").without_length(),
       {10, 20},
       Outcome::kTooLong},
      {"another success", Reply("").with_status(204, "No Content"), {10, 20}, Outcome::kRefused},
  };
  ScriptedStation station;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string path = "/file" + std::to_string(i);
    station.route(path, c.reply);
    try {
      RangeResponse response = get_range(get(station.url(path)), c.range);
      if (c.outcome == Outcome::kCut) {
        EXPECT_THROW(read_all(response), ConnectionError);
        continue;
      }
      if (c.outcome == Outcome::kTooLong) {
        try {
          read_all(response);
          ADD_FAILURE() << "read whole";
        } catch (const ConnectionError& e) {
          ADD_FAILURE() << "taken for a lost connection: " << e.message();
        } catch (const Error&) {
        }
        continue;
      }
      ASSERT_TRUE(c.outcome == Outcome::kRange || c.outcome == Outcome::kWholeFile) << "answered";
      EXPECT_EQ(response.whole_file(), c.outcome == Outcome::kWholeFile);
      const std::string expected =
          c.outcome == Outcome::kWholeFile ? file : file.substr(c.range.first, c.range.size());
      EXPECT_EQ(read_all(response), expected);
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(c.outcome, Outcome::kStatus) << e.message();
    } catch (const RangeRefused& e) {
      EXPECT_EQ(c.outcome, Outcome::kRefused) << e.message();
      EXPECT_NE(e.message().find(station.url(path)), std::string::npos) << e.message();
    }
  }
}

TEST(GetRange, AsksForOneRangeAndFollowsRedirectsWithIt) {
  ScriptedStation station;
  const std::string file = pattern(5000);
  station.route("/web/game_client/a.pak", Reply(file).answering_ranges(RangeAnswer::kHonoured));
  station.redirect("/moved/a.pak", 302, "/web/game_client/a.pak");
  HttpRequest request = get(station.url("/moved/a.pak"));
  request.headers = {{"X-Kept", "yes"}};

  RangeResponse response = get_range(request, {4096, 4999});
  EXPECT_FALSE(response.whole_file());
  EXPECT_EQ(read_all(response), file.substr(4096));

  for (const char* path : {"/moved/a.pak", "/web/game_client/a.pak"}) {
    const auto requests = station.requests_for(path);
    ASSERT_EQ(requests.size(), 1u) << path;
    EXPECT_EQ(requests[0].header_values("Range"), std::vector<std::string>{"bytes=4096-4999"}) << path;
    EXPECT_EQ(requests[0].header_values("X-Kept"), std::vector<std::string>{"yes"}) << path;
  }
}

TEST(GetRange, RefusesAnEmptyRangeWithoutAsking) {
  ScriptedStation station;
  station.serve("/a.pak", "abc");
  EXPECT_THROW(get_range(get(station.url("/a.pak")), {2, 1}), Error);
  EXPECT_TRUE(station.requests().empty());
}

}  // namespace
}  // namespace morvane
