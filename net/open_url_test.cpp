/*
 * Fetches from a scripted server through open_url and checks both ends: the bytes, status or error
 * type the caller gets, and the requests, headers and connections the server recorded. A test
 * usually gives the station its answers first, then sends requests built by the small helpers,
 * then reads the station's records. Error types matter as much as success here, because callers
 * tell a failure before sending, a lost connection, a bad status and a raised stop flag apart by
 * type. Stalls are bounded by short timeouts or by a stop flag raised from a second thread.
 */
#include "net/open_url.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "tests/scripted_station.h"
#include "tests/system_proxy.h"

namespace morvane {
namespace {

using testing_support::Reply;
using testing_support::ScopedSystemProxy;
using testing_support::ScriptedStation;
using testing_support::StationRequest;
using namespace std::chrono_literals;

// The request carries only a pointer to the stop flag, and the exchange looks at it again on every
// read, so the flag must outlive both.
HttpRequest get(std::string url, std::chrono::milliseconds timeout = 60s, const StopFlag* stop = nullptr) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.stop = stop;
  return request;
}

// A read of 0 bytes is the end of the body, and a read into an empty buffer also gives 0, so
// `piece` must be at least 1. An error thrown by a read passes through and the part collected so
// far is dropped.
std::string read_all(HttpExchange& response, std::size_t piece = 65536) {
  std::string body;
  std::vector<char> buffer(piece);
  while (const std::size_t n = response.read(buffer.data(), buffer.size())) body.append(buffer.data(), n);
  return body;
}

std::string fetch(const std::string& url) { return read_all(*open_url(get(url))); }

// Bytes of every value, so that a byte lost or reordered anywhere shows.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // The step of 7 alone would repeat every 256 bytes; adding i / 251 shifts it, so s[0] is 0 but
  // s[256] is (1792 + 1) & 0xFF = 1. The whole sequence comes round only after 251 * 128 = 32128
  // bytes, which is no multiple of 1024, so a lost or doubled block of a usual buffer size still
  // shows.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Only a status error is caught and handed back as a copy; another type of error goes on up and
// fails the calling test.
HttpStatusError status_error_of(const std::string& url) {
  try {
    open_url(get(url));
  } catch (const HttpStatusError& e) {
    return e;
  }
  ADD_FAILURE() << "no status error for " << url;
  // ADD_FAILURE does not leave the function, so something must be returned; code 0 matches none of
  // the statuses the tests expect.
  return HttpStatusError(0, "", "");
}

class OpenUrl : public ::testing::Test {
 protected:
  ScriptedStation station;
};

TEST_F(OpenUrl, StreamsTheBodyAsReceived) {
  const std::string big = pattern(3 * 1024 * 1024 + 17);
  station.serve("/big.bin", big);
  // Declared as compressed: still handed over byte for byte, never inflated.
  station.serve("/packed.gz", "\x1f\x8b not really gzip", {{"Content-Encoding", "gzip"}});
  station.route("/to-the-end", Reply("no length").without_length());

  auto response = open_url(get(station.url("/big.bin")));
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->content_length(), big.size());
  EXPECT_FALSE(response->content_range());
  // Pieces of 1000 bytes stay below kFillFrom, so each read hands over what is held without a
  // second read to fill the buffer.
  EXPECT_EQ(read_all(*response, 1000), big);
  // A size of 0 returns before the buffer is touched, which is what makes the null pointer
  // allowed.
  EXPECT_EQ(response->read(nullptr, 0), 0u);
  EXPECT_EQ(fetch(station.url("/packed.gz")), "\x1f\x8b not really gzip");
  auto to_the_end = open_url(get(station.url("/to-the-end")));
  // Without a declared length the reader cannot stop by counting; the end shows only when WinHTTP
  // reports nothing more available.
  EXPECT_FALSE(to_the_end->content_length());
  EXPECT_EQ(read_all(*to_the_end), "no length");
}

TEST_F(OpenUrl, SendsItsIdentityOnAConnectionOfItsOwn) {
  station.serve("/f", "x");
  HttpRequest request = get(station.url("/f"));
  request.headers = {{"Accept", "application/json, */*;q=0.8"}};
  fetch(station.url("/f"));
  read_all(*open_url(request));

  const auto requests = station.requests_for("/f");
  ASSERT_EQ(requests.size(), 2u);
  for (const StationRequest& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header_values("User-Agent"), std::vector<std::string>{"MorvaneUpdater/2.1"});
    EXPECT_EQ(r.header_values("Connection"), std::vector<std::string>{"close"});
    // The loop also passes when the header is absent; what it rules out is an offer to accept a
    // compressed body.
    for (const auto& encoding : r.header_values("Accept-Encoding")) EXPECT_EQ(encoding, "identity");
    EXPECT_TRUE(r.header_values("Range").empty());
  }
  // The first request set no Accept, and none may be made up for it.
  EXPECT_TRUE(requests[0].header_values("Accept").empty());
  EXPECT_EQ(requests[1].header_values("Accept"), std::vector<std::string>{"application/json, */*;q=0.8"});
}

TEST_F(OpenUrl, ParallelRequestsEachHaveAConnection) {
  station.route("/held", Reply("late").held());
  // Sized before the threads start, so that each writes its own element without a lock and nothing
  // is reallocated under them.
  std::vector<std::string> bodies(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        bodies[i] = fetch(station.url("/held"));
      } catch (const Error& e) {
        // An exception leaving a thread's function would end the whole process, so the message
        // takes the body's place and shows in the comparison below.
        bodies[i] = e.message();
      }
    });
  }
  // All eight must be waiting at once before the first is answered; requests queued behind one
  // another would never get there. The result is asserted only after the release and the joins,
  // since returning early would destroy running threads and end the process.
  const bool all_arrived = station.wait_requests("/held", 8);
  station.release("/held");
  for (auto& t : threads) t.join();
  ASSERT_TRUE(all_arrived);
  for (const auto& body : bodies) EXPECT_EQ(body, "late");
  EXPECT_EQ(station.max_requests_in_progress(), 8);
}

TEST_F(OpenUrl, StatusesOutside2xxAreStatusErrors) {
  struct Case {
    int status;
    const char* reason;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // 300, 304 and 305 carry a Location and still must not be followed; 302 and 307 are followed
  // kinds with no usable target. The reason in Chinese checks that the status line's bytes come
  // back as UTF-8 after WinHTTP has widened them.
  const Case cases[] = {
      {404, "Not Found", {}},
      {500, "Internal Server Error", {}},
      {418, "我是茶壶", {}},
      {300, "Multiple Choices", {{"Location", "/elsewhere"}}},
      {304, "Not Modified", {{"Location", "/elsewhere"}}},
      {305, "Use Proxy", {{"Location", "/elsewhere"}}},
      {302, "Found", {}},  // nowhere to go
      {307, "Temporary Redirect", {{"Location", ""}}},
  };
  station.serve("/elsewhere", "must not be fetched");
  for (const Case& c : cases) {
    const std::string path = "/s" + std::to_string(c.status);
    Reply reply("page");
    reply.with_status(c.status, c.reason).headers = c.headers;
    station.route(path, reply);
    const HttpStatusError e = status_error_of(station.url(path));
    EXPECT_EQ(e.code(), c.status);
    EXPECT_EQ(e.reason(), c.reason);
    // HTTP gives a 304 answer no body, so there is no page to compare.
    if (c.status != 304) {
      EXPECT_EQ(e.body(), "page") << c.status;
    }
  }
  EXPECT_TRUE(station.requests_for("/elsewhere").empty());
}

TEST_F(OpenUrl, ReadsOnlyTheStartOfAHugeErrorPage) {
  const std::string page = pattern(8 * 1024 * 1024);
  // The page is sent only when read: a client reading it whole would stall.
  station.route("/huge", Reply(page).with_status(503, "Busy").stalled_after(1024 * 1024));
  const HttpStatusError e = status_error_of(station.url("/huge"));
  EXPECT_EQ(e.code(), 503);
  // The lower bound is what an error message may need, 800 code points of up to four bytes: 3200.
  // kErrorBodyLimit, 4096, lies between the two bounds, which leaves room to change it.
  EXPECT_GE(e.body().size(), 3200u);
  EXPECT_LE(e.body().size(), 8192u);
  EXPECT_EQ(e.body(), page.substr(0, e.body().size()));
}

TEST_F(OpenUrl, FollowsRedirects) {
  station.serve("/dir/final", "arrived");
  // Each hop resolves against the address before it: /relative gives /dir/see-other once "sub/.."
  // is folded away, and "permanent" sent from /dir/temporary becomes /dir/permanent.
  station.redirect("/absolute", 301, station.url("/relative"));
  station.redirect("/relative", 302, "dir/sub/../see-other");
  station.redirect("/dir/see-other", 303, "/dir/temporary");
  station.redirect("/dir/temporary", 307, "permanent");
  station.redirect("/dir/permanent", 308, "final?x=1");
  EXPECT_EQ(fetch(station.url("/absolute")), "arrived");
  const auto finals = station.requests_for("/dir/final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].target, "/dir/final?x=1");
  EXPECT_EQ(finals[0].header_values("User-Agent"), std::vector<std::string>{"MorvaneUpdater/2.1"});

  // A target sent without percent-encoding, as a server that rewrites with
  // the decoded path does.
  station.serve("/cdn/%E4%B8%AD%E6%96%87%20%E8%B5%84%E6%BA%90.pak", "pak");
  station.redirect("/raw", 302, station.url("/cdn/\xE4\xB8\xAD\xE6\x96\x87 \xE8\xB5\x84\xE6\xBA\x90.pak"));
  EXPECT_EQ(fetch(station.url("/raw")), "pak");
}

TEST_F(OpenUrl, EndsLongRedirectChainsAndLoops) {
  // Ten redirects are followed; the eleventh is one too many.
  for (int i = 0; i < 11; ++i) {
    // Only /hop10 answers 308, so that status in the error shows that the chain ended at the
    // eleventh redirect and not earlier.
    station.redirect("/hop" + std::to_string(i), i == 10 ? 308 : 307, "/hop" + std::to_string(i + 1));
  }
  station.serve("/hop11", "end");
  EXPECT_EQ(fetch(station.url("/hop1")), "end");
  const HttpStatusError chain = status_error_of(station.url("/hop0"));
  EXPECT_EQ(chain.code(), 308);
  EXPECT_TRUE(station.requests_for("/hop11").size() == 1) << "only the ten-hop chain ends there";

  station.redirect("/ping", 302, "/pong");
  station.redirect("/pong", 301, "/ping");
  // Clears the recorded requests; the routes set above must survive it, as the loop below still
  // uses them.
  station.reset();
  // The start is not counted as a visit. After eight redirects each address has been a target four
  // times, so the fifth answer from /ping, pointing to /pong again, hits kMaxRepeats while the
  // total is still below kMaxRedirects.
  const HttpStatusError loop = status_error_of(station.url("/ping"));
  EXPECT_EQ(loop.code(), 302);
  EXPECT_EQ(loop.reason(), "重定向次数过多或循环重定向（最后一次重定向: 302 Redirect）");
  // The start, then each address four times more before the fifth return.
  EXPECT_EQ(station.requests_for("/ping").size(), 5u);
  EXPECT_EQ(station.requests_for("/pong").size(), 4u);
}

TEST_F(OpenUrl, FollowsOnlyWebAddresses) {
  station.redirect("/ftp", 302, "ftp://127.0.0.1/file");
  // The target is refused before anything is sent to it, so the error carries the status of the
  // redirect itself.
  const HttpStatusError e = status_error_of(station.url("/ftp"));
  EXPECT_EQ(e.code(), 302);
  EXPECT_EQ(e.reason(), "重定向到不支持的地址: ftp://127.0.0.1/file");
}

TEST_F(OpenUrl, UntrustedCertificateIsANetworkError) {
  station.serve("/secret", "must not be fetched");
  station.redirect("/go-secure", 302, station.https_url("/secret"));
  // The handshake fails before WinHTTP reports the request as sent, and that report is what
  // separates a NetworkError from a ConnectionError.
  EXPECT_THROW(open_url(get(station.url("/go-secure"))), NetworkError);
  EXPECT_TRUE(station.requests_for("/secret").empty());
}

TEST_F(OpenUrl, FailuresBeforeSendingAreNetworkErrors) {
  // Port 1 on loopback: nothing listens there.
  for (const char* url : {"http://127.0.0.1:1/web/game_client/manifest.json", "http:", "http:///x"}) {
    // The first address fails while connecting; the other two have no host and are turned down
    // before a connection is tried.
    EXPECT_THROW(open_url(get(url)), NetworkError) << url;
  }
}

TEST_F(OpenUrl, AddressesThatCannotGoOnTheWireFailInThePlatformsWords) {
  const std::string port = std::to_string(station.port());
  // The last three name the station's real port, so one that was sent after all would appear in
  // its records.
  for (const std::string& url :
       std::vector<std::string>{"http://127.0.0.1:9x/a", "http://127.0.0.1:" + port + "/a b",
                                "http://127.0.0.1:" + port + "/a\tb", "http://127.0.0.1:" + port + "/中文"}) {
    try {
      open_url(get(url));
      ADD_FAILURE() << url << " was sent";
    } catch (const NetworkError& e) {
      ADD_FAILURE() << url << ": network error " << e.message();
    } catch (const HttpStatusError& e) {
      ADD_FAILURE() << url << ": status error " << e.message();
    } catch (const Error& e) {
      EXPECT_FALSE(e.message().empty());
    }
  }
  EXPECT_TRUE(station.requests().empty());
}

// A failure after the request went out is the connection's, never the
// network's (the request may have reached the server) nor a status.
void expect_connection_error(const std::function<void()>& action, const char* what) {
  // Handlers are tried in order, so the general Error must stay last, or it would take the more
  // specific types before they are told apart.
  try {
    action();
    ADD_FAILURE() << what << ": no error";
  } catch (const NetworkError& e) {
    ADD_FAILURE() << what << ": network error " << e.message();
  } catch (const HttpStatusError& e) {
    ADD_FAILURE() << what << ": status error " << e.message();
  } catch (const Cancelled&) {
    ADD_FAILURE() << what << ": cancelled";
  } catch (const ConnectionError& e) {
    EXPECT_FALSE(e.message().empty()) << what;
  } catch (const Error& e) {
    ADD_FAILURE() << what << ": plain error " << e.message();
  }
}

TEST_F(OpenUrl, StallsAndCutsAfterSendingAreConnectionErrors) {
  station.route("/silent", Reply("never").stalled_before_headers());
  station.route("/closed", Reply("never").closed_before_headers());
  station.route("/stuck", Reply("0123456789abcdef").stalled_after(10));
  station.route("/cut", Reply(pattern(100)).declared_length(100000));

  expect_connection_error([&] { open_url(get(station.url("/silent"), 300ms)); }, "silent");
  expect_connection_error([&] { open_url(get(station.url("/closed"))); }, "closed");

  // The head arrives in time, so opening succeeds and the timeout strikes in a read. With a
  // 64-byte buffer, below kFillFrom, the ten bytes are handed over before the wait that fails.
  auto stuck = open_url(get(station.url("/stuck"), 300ms));
  char buffer[64];
  std::size_t got = 0;
  expect_connection_error(
      [&] {
        while (std::size_t n = stuck->read(buffer, sizeof buffer)) got += n;
      },
      "stuck");
  EXPECT_EQ(got, 10u);

  auto cut = open_url(get(station.url("/cut")));
  // Whether WinHTTP reports the cut or just an end of data, the result must be the same: a read of
  // 0 after 100 of 100000 bytes also throws.
  expect_connection_error([&] { read_all(*cut); }, "cut");
}

TEST_F(OpenUrl, StopFlagEndsBlockedWaitsPromptly) {
  station.route("/silent", Reply("never").stalled_before_headers());
  // Eight bytes come, four are read: a large read then starts with bytes
  // already held, which must not keep it from the flag either.
  station.route("/stuck", Reply("0123456789").stalled_after(8));
  // Far longer than any test may take: only the flag can end these waits.
  const auto forever = 600s;

  StopFlag head_stop;
  // Waits until the request has reached the station, so that the flag is raised during the wait
  // for the answer's head and not before sending.
  std::thread raiser([&] {
    station.wait_requests("/silent", 1);
    head_stop.raise();
  });
  EXPECT_THROW(open_url(get(station.url("/silent"), forever, &head_stop)), Cancelled);
  raiser.join();

  // Declared before the exchange that uses it, so it is destroyed after it.
  StopFlag body_stop;
  auto response = open_url(get(station.url("/stuck"), forever, &body_stop));
  char buffer[4];
  EXPECT_EQ(response->read(buffer, sizeof buffer), 4u);
  // No ordering is needed here: a flag raised before a read is seen on entry, one raised during it
  // wakes the wait, and both give Cancelled.
  std::thread body_raiser([&] { body_stop.raise(); });
  EXPECT_THROW(read_all(*response), Cancelled);
  body_raiser.join();

  EXPECT_THROW(open_url(get(station.url("/stuck"), forever, &body_stop)), Cancelled);
}

TEST_F(OpenUrl, GoesThroughTheSystemProxy) {
  station.serve("/via", "proxied");
  {
    // The proxy setting lasts until the end of this block. These requests bring no session, so
    // each exchange makes its own instead of using a proxy decision kept from before.
    ScopedSystemProxy proxy(station.proxy_address(), "127.0.0.1");
    // A name only the proxy can reach: the answer proves the way it took.
    EXPECT_EQ(fetch("http://station.test:9000/via"), "proxied");
    EXPECT_EQ(fetch(station.url("/via")), "proxied");
  }
  const auto requests = station.requests_for("/via");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].listener, "proxy");
  // A proxy is sent the whole address in the request line, where a server asked directly gets only
  // the path.
  EXPECT_EQ(requests[0].target, "http://station.test:9000/via");
  EXPECT_EQ(requests[0].header_values("User-Agent"), std::vector<std::string>{"MorvaneUpdater/2.1"});
  EXPECT_EQ(requests[1].listener, "http") << "the bypass list goes direct";
}

// Requests that keep their connection take the one the last such request
// kept; the others say "Connection: close" and have one each.
TEST_F(OpenUrl, KeptConnectionsServeTheNextRequest) {
  station.serve("/a", "aaaa");
  station.serve("/b", "bbbb");
  HttpSession session;
  // The closing round goes first: it leaves no connection in the shared session, so the first
  // request of the keeping round must open one and count as number 0 on it.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "closed");
    station.reset();
    for (const char* path : {"/a", "/b", "/a"}) {
      HttpRequest request = get(station.url(path));
      request.session = &session;
      request.keep_connection = keep;
      // The body is read to its end, because a connection with unread data cannot serve the next
      // request.
      EXPECT_EQ(read_all(*open_url(request)), path == std::string("/a") ? "aaaa" : "bbbb");
    }
    const auto requests = station.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      // (WinHTTP says "Keep-Alive"; HTTP/1.1 needs nothing.)
      const auto connection = requests[i].header_values("Connection");
      if (keep) {
        EXPECT_TRUE(connection.empty() || connection == std::vector<std::string>{"Keep-Alive"});
      } else {
        EXPECT_EQ(connection, std::vector<std::string>{"close"});
      }
      // Places on a connection count from 0: three kept requests are 0, 1 and 2 on the same one,
      // while closed ones are each 0 on their own.
      EXPECT_EQ(requests[i].on_connection, keep ? static_cast<int>(i) : 0);
      if (keep) {
        EXPECT_EQ(requests[i].connection, requests[0].connection);
      } else if (i > 0) {
        EXPECT_NE(requests[i].connection, requests[i - 1].connection);
      }
    }
  }
}

// A kept connection the server closed: after its answer (found closed
// before it is used again), or just as the next request went out on it
// (that request gets nothing back and is sent once more, on a new
// connection).
TEST_F(OpenUrl, KeptConnectionClosedByTheServerIsNotTheRequestsFailure) {
  HttpSession session;
  const auto kept = [&](const std::string& path) {
    HttpRequest request = get(station.url(path));
    request.session = &session;
    request.keep_connection = true;
    return read_all(*open_url(request));
  };
  station.route("/first", Reply("1").closing_after_answer());
  station.serve("/second", "2");
  EXPECT_EQ(kept("/first"), "1");
  EXPECT_EQ(kept("/second"), "2");
  auto requests = station.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].on_connection, 0);
  EXPECT_NE(requests[1].connection, requests[0].connection);

  station.reset();
  station.route("/third", Reply("3").dropped_when_reused());
  // Leaves an open connection in the session for /third to reuse; without it there would be
  // nothing to drop.
  EXPECT_EQ(kept("/second"), "2");
  EXPECT_EQ(kept("/third"), "3");
  requests = station.requests_for("/third");
  // Once on the kept connection, once more on a new one.
  ASSERT_EQ(requests.size(), 2u);
  // Not an exact place, because the connection may already have served /second in the first half
  // of the test.
  EXPECT_GT(requests[0].on_connection, 0);
  EXPECT_EQ(requests[1].on_connection, 0);

  // A request that keeps no connection is not sent again.
  station.reset();
  station.route("/gone", Reply("x").closed_before_headers());
  HttpRequest alone = get(station.url("/gone"));
  alone.session = &session;
  // keep_connection is left unset, so the error goes straight to the caller, and the station must
  // have seen a single request.
  EXPECT_THROW(open_url(alone), ConnectionError);
  EXPECT_EQ(station.requests_for("/gone").size(), 1u);
}

}  // namespace
}  // namespace morvane
