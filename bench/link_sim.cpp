// A player's link on loopback, for benchmarks: a proxy that accepts on
// 127.0.0.1:PORT and forwards each connection to a target, through a
// bottleneck of a set bandwidth shared by all connections and with a set
// round-trip time.
//   morvane-link --listen PORT --target HOST:PORT [--rate-mbit 100] [--rtt-ms 30]
//       [--initial-window BYTES] [--max-seconds N] [--max-bytes N]
//
// The model, for each direction of the link:
// - A connection carries nothing for one round trip after it is accepted
//   (the handshake the client's connect would wait for).
// - Bytes read from one end pass a token bucket shared by every connection
//   in that direction (the bottleneck, a burst of one 16 KiB piece), then
//   take half a round trip to arrive. A request and its answer thus cost
//   one round trip, and the first byte of an answer on a new connection
//   arrives two round trips after the connect, as over TCP.
// - Each direction of a connection is a TCP sender in slow start: at most a
//   window of bytes unacknowledged; a byte is acknowledged half a round trip
//   after it arrived, and each acknowledged byte widens the window by one,
//   from --initial-window (default 10 segments, 14,600 bytes; 0: no slow
//   start) up to 4 MiB. Nothing is lost, so no window ever shrinks.
// - The bottleneck's queue holds about 25 ms of data at the rate; while it
//   is full no end is read (the back-pressure a full router queue puts on
//   TCP senders, without the losses).
// The bytes are read as soon as the model lets them go, so what the ends
// see is paced by the model alone. Exits after --max-seconds (default
// 1800), once --max-bytes have been carried (both directions, default
// 32 GiB), or on SIGINT or SIGTERM, and prints the connections and bytes
// carried to standard error. Exit status 0; 3 when a bound ended it; 1 on
// an error; 2 for bad arguments.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd_posix.h"
#include "bench/send_window.h"
#include "bench/token_bucket.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPiece = 16 * 1024;
constexpr std::uint64_t kWindowLimit = 4 << 20;
// Read and not yet written, per direction of a connection: an end that does
// not read cannot make the link hold more.
constexpr std::uint64_t kHeldLimit = 4 << 20;
constexpr double kQueueSeconds = 0.025;

struct Options {
  int listen_port = -1;
  std::string target;
  double rate_mbit = 100;
  double rtt_ms = 30;
  std::uint64_t initial_window = 14600;
  double max_seconds = 1800;
  std::uint64_t max_bytes = 32ull << 30;
};

struct Piece {
  std::vector<char> bytes;
  std::size_t written = 0;
  double due = 0;
};

// One direction of one connection.
struct Flow {
  explicit Flow(std::uint64_t initial_window) : window(initial_window, kWindowLimit) {}

  std::deque<Piece> pieces;
  std::uint64_t held = 0;
  std::deque<std::pair<double, std::uint64_t>> acks;  // when, how many bytes
  SendWindow window;
  bool ended = false;    // the sending end has no more
  bool shut = false;     // the receiving end has been told so
  bool blocked = false;  // the receiving end's buffer is full
};

struct Connection {
  Connection(UniqueFd c, UniqueFd s, double open, std::uint64_t initial_window)
      : client(std::move(c)), server(std::move(s)), open_at(open), up(initial_window), down(initial_window) {}

  UniqueFd client;
  UniqueFd server;
  double open_at;
  bool connecting = true;
  bool broken = false;
  Flow up;    // client to server
  Flow down;  // server to client
};

volatile std::sig_atomic_t g_signal = 0;

void on_signal(int signal) { g_signal = signal; }

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_socket_options(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

sockaddr_storage resolve(const std::string& target, socklen_t* length) {
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) throw std::invalid_argument("--target wants HOST:PORT");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc =
      ::getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error(target + ": " + ::gai_strerror(rc));
  sockaddr_storage address{};
  std::memcpy(&address, found->ai_addr, found->ai_addrlen);
  *length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return address;
}

UniqueFd listen_on(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) fail("socket");
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    fail("bind 127.0.0.1:" + std::to_string(port));
  if (::listen(fd.get(), 512) != 0) fail("listen");
  return fd;
}

int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

class Link {
 public:
  explicit Link(const Options& o)
      : o_(o),
        rate_(o.rate_mbit * 1e6 / 8),
        one_way_(o.rtt_ms / 2000),
        queue_cap_(std::max<double>(4 * kPiece, rate_ * kQueueSeconds)),
        upstream_(rate_, kPiece),
        downstream_(rate_, kPiece),
        listener_(listen_on(o.listen_port)),
        start_(Clock::now()) {
    target_ = resolve(o.target, &target_length_);
  }

  int port() const { return bound_port(listener_.get()); }

  // Carries connections until a bound or a signal ends it; returns the exit status.
  int run() {
    for (;;) {
      const double t = now();
      if (g_signal != 0) return finish("signal " + std::to_string(g_signal), 0);
      if (t >= o_.max_seconds) return finish("--max-seconds reached", 3);
      if (carried_up_ + carried_down_ >= o_.max_bytes) return finish("--max-bytes reached", 3);
      step(t);
      wait(t);
    }
  }

 private:
  double now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // Everything that is due at `t`: acknowledgements, writes, reads, ends.
  void step(double t) {
    for (auto& c : connections_) {
      for (Flow* f : {&c->up, &c->down}) take_acks(*f, t);
      if (!c->connecting) write_due(*c, c->up, c->server.get(), t);
      write_due(*c, c->down, c->client.get(), t);
    }
    // One piece per connection and direction in turn, from a start that
    // moves on each time, so that all share the link evenly.
    const std::size_t n = connections_.size();
    for (bool any = true; any;) {
      any = false;
      for (std::size_t k = 0; k < n; ++k) {
        Connection& c = *connections_[(k + turn_) % n];
        if (can_read(c, c.up, upstream_, t)) any |= read_piece(c, c.up, c.client.get(), upstream_, t);
        if (!c.connecting && can_read(c, c.down, downstream_, t))
          any |= read_piece(c, c.down, c.server.get(), downstream_, t);
      }
    }
    ++turn_;
    std::erase_if(connections_, [](const auto& c) { return c->broken || (c->up.shut && c->down.shut); });
  }

  bool can_read(const Connection& c, const Flow& f, const TokenBucket& bucket, double t) const {
    return !f.ended && !c.broken && t >= c.open_at && f.window.room() > 0 && f.held < kHeldLimit &&
           bucket.backlog(t) < queue_cap_;
  }

  // Reads one piece if the sending end has one; true when it had.
  bool read_piece(Connection& c, Flow& f, int from, TokenBucket& bucket, double t) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>({kPiece, f.window.room(), kHeldLimit - f.held}));
    Piece piece;
    piece.bytes.resize(want);
    const ssize_t got = ::recv(from, piece.bytes.data(), want, 0);
    if (got == 0) f.ended = true;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
    if (got <= 0) return false;
    piece.bytes.resize(static_cast<std::size_t>(got));
    piece.due = bucket.send(t, piece.bytes.size()) + one_way_;
    f.window.sent(piece.bytes.size());
    f.held += piece.bytes.size();
    f.pieces.push_back(std::move(piece));
    return true;
  }

  void write_due(Connection& c, Flow& f, int to, double t) {
    f.blocked = false;
    while (!f.pieces.empty() && f.pieces.front().due <= t && !c.broken) {
      Piece& piece = f.pieces.front();
      const ssize_t sent =
          ::send(to, piece.bytes.data() + piece.written, piece.bytes.size() - piece.written, MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          f.blocked = true;
        else if (errno != EINTR)
          c.broken = true;
        return;
      }
      piece.written += static_cast<std::size_t>(sent);
      (&f == &c.up ? carried_up_ : carried_down_) += static_cast<std::uint64_t>(sent);
      if (piece.written < piece.bytes.size()) continue;
      f.acks.emplace_back(t + one_way_, piece.bytes.size());
      f.held -= piece.bytes.size();
      f.pieces.pop_front();
    }
    if (f.ended && f.pieces.empty() && !f.shut) {
      ::shutdown(to, SHUT_WR);
      f.shut = true;
    }
  }

  static void take_acks(Flow& f, double t) {
    while (!f.acks.empty() && f.acks.front().first <= t) {
      f.window.acknowledged(f.acks.front().second);
      f.acks.pop_front();
    }
  }

  void accept_all(double t) {
    for (;;) {
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (client.get() < 0) return;
      UniqueFd server(::socket(target_.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (server.get() < 0) continue;
      set_socket_options(client.get());
      set_socket_options(server.get());
      const int rc = ::connect(server.get(), reinterpret_cast<const sockaddr*>(&target_), target_length_);
      if (rc != 0 && errno != EINPROGRESS) continue;  // the client sees its connection closed
      auto c = std::make_unique<Connection>(std::move(client), std::move(server), t + 2 * one_way_,
                                            o_.initial_window);
      c->connecting = rc != 0;
      connections_.push_back(std::move(c));
      ++accepted_;
    }
  }

  // Sleeps until a socket is ready or the next piece, acknowledgement,
  // opening or drained queue is due.
  void wait(double t) {
    std::vector<pollfd> fds{{listener_.get(), POLLIN, 0}};
    double next = o_.max_seconds;
    for (const auto& c : connections_) {
      add_poll(&fds, c->client.get(), events(*c, c->up, c->down, upstream_, t));
      add_poll(&fds, c->server.get(),
               c->connecting ? short{POLLOUT} : events(*c, c->down, c->up, downstream_, t));
      next = std::min(next, next_due(*c, t));
    }
    for (const TokenBucket* b : {&upstream_, &downstream_})
      if (b->backlog(t) >= queue_cap_) next = std::min(next, b->backlog_below(t, queue_cap_ * 0.5));
    const double sleep = std::clamp(next - t, 0.0, 1.0);
    timespec timeout{static_cast<time_t>(sleep), static_cast<long>((sleep - std::floor(sleep)) * 1e9)};
    sigset_t open;
    sigemptyset(&open);
    if (::ppoll(fds.data(), fds.size(), &timeout, &open) <= 0) return;
    const std::size_t polled = connections_.size();
    if (fds[0].revents & POLLIN) accept_all(now());
    for (std::size_t i = 0; i < polled; ++i)
      notice(*connections_[i], fds[1 + 2 * i].revents, fds[2 + 2 * i].revents);
  }

  // A socket with nothing awaited is left out (a negative descriptor), so
  // that a hang-up already seen cannot wake the link again and again; the
  // next read or write finds out what became of it.
  static void add_poll(std::vector<pollfd>* fds, int fd, short events) {
    fds->push_back({events != 0 ? fd : -1, events, 0});
  }

  short events(const Connection& c, const Flow& out, const Flow& in, const TokenBucket& bucket,
               double t) const {
    return static_cast<short>((can_read(c, out, bucket, t) ? POLLIN : 0) | (in.blocked ? POLLOUT : 0));
  }

  void notice(Connection& c, short client, short server) {
    if ((client | server) & POLLERR) c.broken = true;
    if (c.connecting && (server & POLLOUT)) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(c.server.get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) c.broken = true;
      c.connecting = false;
    }
  }

  static double next_due(const Connection& c, double t) {
    double next = std::numeric_limits<double>::infinity();
    if (c.open_at > t) next = c.open_at;
    for (const Flow* f : {&c.up, &c.down}) {
      if (!f->pieces.empty() && !f->blocked) next = std::min(next, f->pieces.front().due);
      if (!f->acks.empty()) next = std::min(next, f->acks.front().first);
    }
    return next;
  }

  int finish(const std::string& why, int status) {
    std::fprintf(stderr,
                 "morvane-link: %llu connections, %llu bytes to the clients, %llu bytes to the server, "
                 "%.2f s (%.0f Mbit/s, %.0f ms round trip); ended by %s\n",
                 static_cast<unsigned long long>(accepted_), static_cast<unsigned long long>(carried_down_),
                 static_cast<unsigned long long>(carried_up_), now(), o_.rate_mbit, o_.rtt_ms, why.c_str());
    return status;
  }

  const Options o_;
  const double rate_;     // bytes a second
  const double one_way_;  // seconds
  const double queue_cap_;
  TokenBucket upstream_;
  TokenBucket downstream_;
  UniqueFd listener_;
  sockaddr_storage target_{};
  socklen_t target_length_ = 0;
  const Clock::time_point start_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::size_t turn_ = 0;
  std::uint64_t accepted_ = 0;
  std::uint64_t carried_up_ = 0;
  std::uint64_t carried_down_ = 0;
};

int usage() {
  std::cerr << "usage: morvane-link --listen PORT --target HOST:PORT [--rate-mbit 100] [--rtt-ms 30]\n"
               "                    [--initial-window BYTES] [--max-seconds N] [--max-bytes N]\n";
  return 2;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--listen")
      o->listen_port = std::stoi(value);
    else if (key == "--target")
      o->target = value;
    else if (key == "--rate-mbit")
      o->rate_mbit = std::stod(value);
    else if (key == "--rtt-ms")
      o->rtt_ms = std::stod(value);
    else if (key == "--initial-window")
      o->initial_window = std::stoull(value);
    else if (key == "--max-seconds")
      o->max_seconds = std::stod(value);
    else if (key == "--max-bytes")
      o->max_bytes = std::stoull(value);
    else
      return false;
  }
  return argc % 2 == 1 && o->listen_port >= 0 && o->listen_port < 65536 && !o->target.empty() &&
         o->rate_mbit >= 0 && o->rtt_ms >= 0 && o->max_seconds > 0;
}

int run(int argc, char** argv) {
  Options o;
  try {
    if (!parse(argc, argv, &o)) return usage();
  } catch (const std::logic_error&) {
    return usage();
  }
  // The signals wait blocked and are let in only while the link sleeps, so
  // none is missed between a check and the sleep.
  struct sigaction action {};
  action.sa_handler = on_signal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  Link link(o);
  std::printf("morvane-link: 127.0.0.1:%d -> %s, %g Mbit/s, %g ms round trip, initial window %llu bytes\n",
              link.port(), o.target.c_str(), o.rate_mbit, o.rtt_ms,
              static_cast<unsigned long long>(o.initial_window));
  std::fflush(stdout);
  return link.run();
}

}  // namespace
}  // namespace morvane

int main(int argc, char** argv) {
  try {
    return morvane::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "morvane-link: " << e.what() << "\n";
    return 1;
  }
}
