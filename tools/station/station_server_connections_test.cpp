#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/temp_dir.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

// A client that sends exactly the bytes it is given, as slowly as it likes,
// from `from` (any of 127.0.0.0/8 is this machine); a small `receive_buffer`
// keeps what the server can send ahead of its reads small.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* from = "127.0.0.1", int receive_buffer = 0)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0) return;
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // False once the server has closed the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads what arrives within `wait`; stops early at the end of the stream
  // (then closed() is true) or once `enough` says so.
  std::string receive(std::chrono::milliseconds wait, bool (*enough)(const std::string&) = nullptr) {
    const auto until = Clock::now() + wait;
    while (!closed_ && !(enough && enough(received_))) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0)
        closed_ = true;
      else
        received_.append(buffer, static_cast<std::size_t>(got));
    }
    return received_;
  }

  // Whether the server closed the connection within `wait`.
  bool closed_within(std::chrono::milliseconds wait) {
    receive(wait);
    return closed_;
  }

  // Reads and drops what arrives within `wait`, at most `most` bytes; how
  // many it read. A reset counts as the end of the stream, and as reset().
  std::size_t drop(std::size_t most, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    std::size_t got = 0;
    char buffer[4096];
    while (!closed_ && got < most) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, most - got), 0);
      if (n <= 0) {
        closed_ = true;
        reset_ = n < 0 && errno == ECONNRESET;
      } else {
        got += static_cast<std::size_t>(n);
      }
    }
    return got;
  }
  bool reset() const { return reset_; }

  // Whether the server reset the connection within `wait`, read or not.
  bool reset_within(std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd_, 0, 0};  // errors and hang-ups only
      if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0) {
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        return error == ECONNRESET;
      }
    }
    return false;
  }

  bool closed() const { return closed_; }
  void forget_received() { received_.clear(); }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  bool reset_ = false;
  std::string received_;
};

// Whether `text` holds `count` whole responses of the small files served here.
bool holds_responses(const std::string& text, int count) {
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const auto head_end = text.find("\r\n\r\n", at);
    if (head_end == std::string::npos) return false;
    const auto length_at = text.find("Content-Length: ", at);
    if (length_at == std::string::npos || length_at > head_end) return false;
    at = head_end + 4 + std::stoul(text.substr(length_at + 16));
    if (at > text.size()) return false;
  }
  return true;
}

bool one_response(const std::string& text) { return holds_responses(text, 1); }
bool two_responses(const std::string& text) { return holds_responses(text, 2); }

constexpr std::string_view kRequest = "GET /web/game_client/a.txt HTTP/1.1\r\nHost: station\r\n\r\n";

class StationServerConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.write("game/a.txt", "alpha");
    PublishedBuild::Options options;
    options.dir = tmp_ / "game";
    options.cache_file = tmp_ / "cache.json";
    build_ = std::make_unique<PublishedBuild>(std::move(options));
  }

  void start(const ConnectionLimits& limits = {}) {
    server_ = std::make_unique<StationServer>(*build_, log_, limits);
    server_->bind("127.0.0.1", 0);
    thread_ = std::thread([this] { server_->serve(); });
  }

  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Result get(const std::string& target) {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    return client.Get(target);
  }

  TempDir tmp_;
  std::ostringstream log_;
  std::unique_ptr<PublishedBuild> build_;
  std::unique_ptr<StationServer> server_;
  std::thread thread_;
};

// Connections that are slow to send their request, or idle between requests,
// hold no worker: with more of them than workers, another player is still
// answered at once.
TEST_F(StationServerConnectionsTest, AnswersAnotherPlayerWhileSlowConnectionsWait) {
  ConnectionLimits limits;
  limits.workers = 4;
  start(limits);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /web/game_client/a.txt HTTP/1.1\r\n"));
  }
  for (auto& s : slow) ASSERT_TRUE(s->send("Host: sta"));  // and trickling on
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    ASSERT_TRUE(slow.back()->send(kRequest));
    ASSERT_TRUE(one_response(slow.back()->receive(5000ms, one_response)));  // then stays open, idle
  }
  const auto res = get("/web/game_client/a.txt");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "alpha");
}

// However slowly the bytes of a request head come in, the connection ends
// at the deadline; so does one left idle after an answer, without a word in
// the log.
TEST_F(StationServerConnectionsTest, ClosesAConnectionWhoseHeadTrickles) {
  ConnectionLimits limits;
  limits.head_deadline = 1000ms;
  start(limits);
  RawConnection idle(server_->port());
  ASSERT_TRUE(idle.send(kRequest));
  ASSERT_TRUE(one_response(idle.receive(5000ms, one_response)));
  RawConnection trickle(server_->port());
  ASSERT_TRUE(trickle.connected());
  const std::string head = "GET /web/game_client/a.txt HTTP/1.1\r\nX-Slow: " + std::string(400, 'x');
  const auto started = Clock::now();
  bool closed = false;
  for (std::size_t i = 0; i < head.size() && !closed && Clock::now() - started < 15s; ++i)
    closed = !trickle.send(head.substr(i, 1)) || trickle.closed_within(100ms);
  EXPECT_TRUE(closed);
  EXPECT_LT(Clock::now() - started, 8s);
  EXPECT_TRUE(idle.closed_within(5000ms));

  server_->stop();
  thread_.join();
  std::istringstream lines(log_.str());
  std::vector<std::string> closings;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("morvane-station: ")) closings.push_back(line);
  ASSERT_EQ(closings.size(), 1u) << log_.str();
  EXPECT_TRUE(closings[0].starts_with("morvane-station: request head from 127.0.0.1:")) << closings[0];
  EXPECT_TRUE(closings[0].ends_with(" not complete within 1 s; connection closed")) << closings[0];
}

TEST_F(StationServerConnectionsTest, RefusesAnOverlongHead) {
  start();
  for (const std::string& filler : {std::string(20 * 1024, 'x'), [] {
                                      std::string many;
                                      for (int i = 0; i < 2000; ++i)
                                        many += "X-" + std::to_string(i) + ": y\r\n";
                                      return many;
                                    }()}) {
    RawConnection greedy(server_->port());
    ASSERT_TRUE(greedy.connected());
    greedy.send("GET /web/game_client/a.txt HTTP/1.1\r\nX-Big: " + filler);
    const std::string answer = greedy.receive(5000ms);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 431 Request Header Fields Too Large");
    EXPECT_TRUE(greedy.closed());
  }
  EXPECT_EQ(get("/web/game_client/a.txt")->status, 200);
  server_->stop();  // the log is read once nothing writes to it
  thread_.join();
  EXPECT_NE(log_.str().find(" longer than 16384 bytes; answered 431\n"), std::string::npos) << log_.str();
}

// A head just under the bound is an ordinary request.
TEST_F(StationServerConnectionsTest, AnswersAHeadJustUnderTheBound) {
  start();
  RawConnection client(server_->port());
  std::string head = "GET /web/game_client/a.txt HTTP/1.1\r\nHost: station\r\n";
  while (head.size() < 15 * 1024)
    head += "X-Padding-" + std::to_string(head.size()) + ": " + std::string(60, 'p') + "\r\n";
  ASSERT_TRUE(client.send(head + "\r\n"));
  const std::string answer = client.receive(5000ms, one_response);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(StationServerConnectionsTest, AnswersRequestsSentTogetherInTurn) {
  start();
  RawConnection client(server_->port());
  ASSERT_TRUE(
      client.send(std::string(kRequest) +
                  "GET /web/game_client/missing HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n"));
  const std::string answer = client.receive(5000ms, two_responses);
  ASSERT_TRUE(two_responses(answer)) << answer;
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
  const auto second = answer.find("HTTP/1.1 ", 1);
  EXPECT_EQ(answer.substr(second, answer.find("\r\n", second) - second), "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(client.closed_within(5000ms));
}

// The Range fields are taken out of the head as the library reads it: the
// requests after them on the connection are still read whole and in turn.
TEST_F(StationServerConnectionsTest, AnswersRangedRequestsSentTogetherInTurn) {
  start();
  RawConnection client(server_->port());
  ASSERT_TRUE(
      client.send("GET /web/game_client/a.txt HTTP/1.1\r\nRange: bytes=1-2\r\nHost: station\r\n\r\n"
                  "GET /web/game_client/a.txt HTTP/1.1\r\nHost: station\r\nrange:bytes=-2\r\n\r\n"
                  "GET /web/game_client/a.txt HTTP/1.1\r\nHost: station\r\nRange \t: "
                  "bytes=0-0\r\nConnection: close\r\n\r\n"));
  const auto three = [](const std::string& text) { return holds_responses(text, 3); };
  const std::string answer = client.receive(5000ms, three);
  ASSERT_TRUE(three(answer)) << answer;
  const struct {
    const char* range;
    const char* body;
  } expected[] = {{"1-2/5", "lp"}, {"3-4/5", "ha"}, {"0-0/5", "a"}};
  std::size_t at = 0;
  for (const auto& e : expected) {
    const auto next = answer.find("HTTP/1.1 ", at + 1);
    const std::string one = answer.substr(at, next == std::string::npos ? std::string::npos : next - at);
    EXPECT_EQ(one.substr(0, one.find("\r\n")), "HTTP/1.1 206 Partial Content") << one;
    EXPECT_NE(one.find(std::string("\r\nContent-Range: bytes ") + e.range + "\r\n"), std::string::npos)
        << one;
    EXPECT_TRUE(one.ends_with(std::string("\r\n\r\n") + e.body)) << one;
    at = next;
  }
  EXPECT_TRUE(client.closed_within(5000ms));
}

// A request body is never read, so it is never taken for a request of its
// own: the connection ends after the answer.
TEST_F(StationServerConnectionsTest, NeverAnswersARequestBody) {
  start();
  RawConnection client(server_->port());
  const std::string body(kRequest);
  ASSERT_TRUE(client.send("POST /web/game_client/a.txt HTTP/1.1\r\nHost: station\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  ASSERT_TRUE(client.closed_within(5000ms));
  const std::string answer = client.receive(0ms);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos) << answer;
}

// Past the most connections, the next waits in the listen queue until one
// closes, and is answered then.
TEST_F(StationServerConnectionsTest, KeepsConnectionsPastTheMostWaiting) {
  ConnectionLimits limits;
  limits.max_connections = 2;
  start(limits);
  auto first = std::make_unique<RawConnection>(server_->port());
  RawConnection second(server_->port());
  ASSERT_TRUE(first->send("GET /web/game_client/a.txt HTTP/1.1\r\n"));
  ASSERT_TRUE(second.send("GET /web/game_client/a.txt HTTP/1.1\r\n"));
  RawConnection third(server_->port());
  ASSERT_TRUE(third.connected());
  ASSERT_TRUE(third.send(kRequest));
  EXPECT_FALSE(one_response(third.receive(300ms, one_response)));
  first.reset();
  const std::string answer = third.receive(5000ms, one_response);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 200 OK");
}

// Connections waiting for a request do not hold up the end of serve().
TEST_F(StationServerConnectionsTest, StopDoesNotWaitForSlowConnections) {
  start();
  RawConnection partial(server_->port());
  ASSERT_TRUE(partial.send("GET /web/game_client/a.txt HTTP/1.1\r\n"));
  RawConnection idle(server_->port());
  ASSERT_TRUE(idle.send(kRequest));
  ASSERT_TRUE(one_response(idle.receive(5000ms, one_response)));
  ASSERT_EQ(get("/web/game_client/a.txt")->status, 200);  // both are taken in by now

  const auto started = Clock::now();
  server_->stop();
  thread_.join();
  EXPECT_LT(Clock::now() - started, 5s);
  EXPECT_TRUE(partial.closed_within(5000ms));
  EXPECT_TRUE(idle.closed_within(5000ms));
}

// A request for a file larger than the system's buffers hold for a client
// that does not read, as a slow reader sends it.
constexpr std::string_view kBigRequest = "GET /web/game_client/big.bin HTTP/1.1\r\nHost: station\r\n\r\n";
constexpr std::size_t kBigSize = 16 << 20;
constexpr int kSmallReceiveBuffer = 4096;

bool has_head(const std::string& text) { return text.find("\r\n\r\n") != std::string::npos; }

// A client that takes an answer more slowly than the least rate loses it,
// and the worker it held answers the next request.
TEST_F(StationServerConnectionsTest, ResetsAConnectionThatTakesAnAnswerTooSlowly) {
  tmp_.write("game/big.bin", std::string(kBigSize, 'b'));
  ConnectionLimits limits;
  limits.workers = 1;
  limits.min_send_period = 300ms;
  start(limits);
  RawConnection slow(server_->port(), "127.0.0.2", kSmallReceiveBuffer);
  ASSERT_TRUE(slow.send(kBigRequest));
  EXPECT_TRUE(slow.reset_within(10s));
  const auto res = get("/web/game_client/a.txt");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "alpha");

  server_->stop();
  thread_.join();
  EXPECT_NE(log_.str().find(" took less than 16384 bytes of an answer in 300 ms; connection reset\n"),
            std::string::npos)
      << log_.str();
}

// The least rate holds for a part of a file as for a whole one.
TEST_F(StationServerConnectionsTest, ResetsAConnectionThatTakesARangeTooSlowly) {
  tmp_.write("game/big.bin", std::string(kBigSize, 'b'));
  ConnectionLimits limits;
  limits.workers = 1;
  limits.min_send_period = 300ms;
  start(limits);
  RawConnection slow(server_->port(), "127.0.0.2", kSmallReceiveBuffer);
  ASSERT_TRUE(
      slow.send("GET /web/game_client/big.bin HTTP/1.1\r\nHost: station\r\nRange: bytes=1000-\r\n\r\n"));
  EXPECT_TRUE(slow.reset_within(10s));
  const auto res = get("/web/game_client/a.txt");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "alpha");
}

// A client that keeps up the least rate gets the whole answer, however long
// it takes in all.
TEST_F(StationServerConnectionsTest, KeepsAClientThatTakesAnAnswerSteadily) {
  tmp_.write("game/big.bin", std::string(kBigSize, 'b'));
  ConnectionLimits limits;
  limits.min_send_period = 1000ms;
  start(limits);
  RawConnection steady(server_->port(), "127.0.0.2", kSmallReceiveBuffer);
  ASSERT_TRUE(
      steady.send("GET /web/game_client/big.bin HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n"));
  // At most 64 KiB every 10 ms: far above the least rate, and for several
  // periods in all.
  const auto started = Clock::now();
  std::size_t received = 0;
  while (!steady.closed() && Clock::now() - started < 60s) {
    received += steady.drop(64 * 1024, 100ms);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(steady.reset());
  EXPECT_GT(received, kBigSize);  // the head and the whole body
  EXPECT_GT(Clock::now() - started, 2 * limits.min_send_period);
}

// One client's requests hold at most its share of the workers; the rest
// wait without one and take its workers in turn, and another client is
// answered meanwhile.
TEST_F(StationServerConnectionsTest, OneClientHoldsAtMostItsShareOfTheWorkers) {
  tmp_.write("game/big.bin", std::string(kBigSize, 'b'));
  ConnectionLimits limits;
  limits.workers = 3;
  limits.workers_per_client = 2;
  limits.min_send_period = 60s;  // not dropped while the test runs
  start(limits);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_->port(), "127.0.0.2", kSmallReceiveBuffer));
    ASSERT_TRUE(slow.back()->send(kBigRequest));
    ASSERT_TRUE(has_head(slow.back()->receive(10s, has_head)));  // an answer begun: a worker held
  }
  RawConnection third(server_->port(), "127.0.0.2", kSmallReceiveBuffer);
  ASSERT_TRUE(third.send(kBigRequest));

  const auto res = get("/web/game_client/a.txt");  // from 127.0.0.1
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "alpha");
  EXPECT_FALSE(has_head(third.receive(300ms, has_head)));

  slow.front().reset();  // its worker goes to the third request
  EXPECT_TRUE(has_head(third.receive(10s, has_head)));
}

}  // namespace
}  // namespace morvane
