#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/thread_pool.h"
#include "tools/station/client_group.h"
#include "tools/station/connection_loop.h"
#include "tools/station/request_head_length.h"

namespace morvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceivePiece = 16 * 1024;
// A connection ended while the client may still be sending (after a
// refusal, or a request with a body) is half closed, and what comes in is
// read and dropped for a while: closing it with unread bytes would reset it
// and could destroy the answer before the client reads it.
constexpr std::chrono::milliseconds kLinger{2000};
constexpr std::size_t kLingerBytes = 1024 * 1024;
// Files the process keeps open besides its connections: the listening
// socket, the standard streams, the wake-up, and one file per worker.
constexpr std::size_t kOtherFiles = 64;

constexpr std::string_view kRefusal =
    "HTTP/1.1 431 Request Header Fields Too Large\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 23\r\n"
    "Connection: close\r\n"
    "\r\n"
    "request head too large\n";

// Whether `events` come on `fd` within `wait`; false not before `wait` has
// passed, unless waiting fails.
bool wait_for(int fd, short events, std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready > 0) return true;
    if (ready == 0 && Clock::now() >= until) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

void address_text(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    port = ntohs(a.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    port = ntohs(a.sin6_port);
  }
  ip = text;
}

std::string peer_text(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  std::string ip;
  int port = 0;
  address_text(address, ip, port);
  return ip + ":" + std::to_string(port);
}

// The group whose share of the workers the connection's requests take.
std::string client_of(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    return client_group(std::string_view(reinterpret_cast<const char*>(&a.sin_addr), sizeof a.sin_addr));
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    return client_group(std::string_view(reinterpret_cast<const char*>(&a.sin6_addr), sizeof a.sin6_addr));
  }
  return "?";
}

// Closes with a reset: what the client did not take is dropped at once
// instead of lingering in the system's buffers.
void reset_on_close(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

}  // namespace

struct ConnectionLoop::Impl {
  // One client connection; closed when the last holder lets go of it.
  struct Connection {
    Connection(int socket, Impl& loop) : fd(socket), owner(loop) {}
    ~Connection() {
      ::close(fd);
      owner.connection_closed();
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    Impl& owner;
    std::string client;    // see client_group
    std::string in;        // received and not yet answered
    HeadScan scan;         // how far `in` was searched for the end of the head
    std::size_t head = 0;  // length of the complete head at the start of `in`
    Clock::time_point deadline;
    bool lingering = false;  // half closed: what comes in is dropped until the end
    std::size_t dropped = 0;
    std::size_t answered = 0;
    bool too_slow = false;  // took an answer below the least rate
  };
  using Shared = std::shared_ptr<Connection>;

  // The connection as the HTTP library reads the head it was given and
  // writes its answer.
  class Stream : public httplib::Stream {
   public:
    Stream(Connection& connection, const ConnectionLimits& limits) : c_(connection), limits_(limits) {}
    using httplib::Stream::write;

    bool is_readable() const override {
      return position_ < c_.in.size() || wait_for(c_.fd, POLLIN, limits_.head_deadline);
    }
    // Waits for room to write, no longer than the least rate allows.
    bool is_writable() const override {
      const auto now = Clock::now();
      start_pace(now);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(pace_deadline_ - now);
      if (wait_for(c_.fd, POLLOUT, std::max(left, std::chrono::milliseconds(0)))) return true;
      if (Clock::now() >= pace_deadline_) c_.too_slow = true;
      return false;
    }

    ssize_t read(char* ptr, std::size_t size) override {
      if (position_ < c_.in.size()) {
        const std::size_t n = std::min(size, c_.in.size() - position_);
        std::memcpy(ptr, c_.in.data() + position_, n);
        position_ += n;
        return static_cast<ssize_t>(n);
      }
      // A body, which nothing served here reads; it ends the connection.
      read_past_ = true;
      if (!wait_for(c_.fd, POLLIN, limits_.head_deadline)) return -1;
      return ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
      std::size_t sent = 0;
      while (sent < size) {
        const ssize_t n = ::send(c_.fd, ptr + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          sent += static_cast<std::size_t>(n);
          if (!keeps_pace(static_cast<std::size_t>(n))) return -1;
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!is_writable()) return -1;
        } else {
          return -1;
        }
      }
      return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
      sockaddr_storage address{};
      socklen_t size = sizeof address;
      if (::getpeername(c_.fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        address_text(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
      sockaddr_storage address{};
      socklen_t size = sizeof address;
      if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        address_text(address, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

    // Whether the library read exactly the head, so that what follows is
    // the next request.
    bool read_just_the_head() const { return position_ == c_.head && !read_past_; }

   private:
    // The least rate is measured from the first byte of the answer, not
    // from its request: building it (a manifest of a changed build) may
    // take a while.
    void start_pace(Clock::time_point now) const {
      if (pace_started_) return;
      pace_started_ = true;
      pace_deadline_ = now + limits_.min_send_period;
    }

    // Counts `n` more bytes taken; false (and the connection marked) when
    // they came too late to keep up the least rate.
    bool keeps_pace(std::size_t n) const {
      const auto now = Clock::now();
      start_pace(now);
      pace_taken_ += n;
      if (pace_taken_ >= limits_.min_send_bytes) {
        pace_taken_ = 0;
        pace_deadline_ = now + limits_.min_send_period;
        return true;
      }
      if (now < pace_deadline_) return true;
      c_.too_slow = true;
      return false;
    }

    Connection& c_;
    const ConnectionLimits& limits_;
    std::size_t position_ = 0;
    bool read_past_ = false;
    mutable bool pace_started_ = false;
    mutable Clock::time_point pace_deadline_;
    mutable std::size_t pace_taken_ = 0;  // since the deadline was last set
  };

  Impl(const ConnectionLimits& l, Answer a, std::function<void(const std::string&)> lg)
      : limits(l), answer(std::move(a)), log(std::move(lg)), workers(l.workers) {
    max_open = limits.max_connections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      const std::size_t allowed = static_cast<std::size_t>(files.rlim_cur);
      const std::size_t reserved = kOtherFiles + limits.workers;
      max_open = std::min(max_open, allowed > reserved + 16 ? allowed - reserved : 16);
    }
    max_open = std::max<std::size_t>(max_open, 1);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) throw Error(std::string("cannot create an event: ") + std::strerror(errno));
    poller = std::thread([this] { run(); });
  }

  ~Impl() {
    finish();
    ::close(wake_fd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  void connection_closed() {
    std::lock_guard<std::mutex> lock(mutex);
    --open;
    room.notify_one();
  }

  void add(int fd) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      room.wait(lock, [this] { return open < max_open || !taking; });
      if (!taking) {
        ::close(fd);
        return;
      }
      ++open;
    }
    auto c = std::make_shared<Connection>(fd, *this);
    c->client = client_of(fd);
    const auto now = Clock::now();
    c->deadline = now + limits.head_deadline;
    // Most clients send the request with the connection: a head that is
    // already here goes straight to a worker, sparing the poller a wake-up.
    if (receive(c, now)) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (finishing) return;  // `c` closes once the lock is let go
      incoming.push_back(std::move(c));
    }
    wake();
  }

  void stop_taking() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      taking = false;
    }
    room.notify_all();
  }

  void finish() {
    std::vector<Shared> unanswered;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (finished) return;
      finished = finishing = true;
      taking = false;
      for (auto& [group, client] : clients) {
        for (auto& c : client.waiting) unanswered.push_back(std::move(c));
        client.waiting.clear();
      }
    }
    unanswered.clear();  // closes them, which takes the lock
    room.notify_all();
    wake();
    if (poller.joinable()) poller.join();
    workers.wait();
  }

  // The poller: waits for the request heads of all connections.
  void run() {
    std::vector<Shared> waiting;
    std::vector<pollfd> fds;
    while (true) {
      std::vector<Shared> arrived;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (finishing) break;
        arrived.swap(incoming);
      }
      // A connection handed back may hold the next request already.
      for (auto& c : arrived) {
        if (!c->in.empty() && take_in(c, Clock::now())) continue;
        waiting.push_back(std::move(c));
      }

      fds.assign(1, pollfd{wake_fd, POLLIN, 0});
      auto next = Clock::time_point::max();
      for (const auto& c : waiting) {
        fds.push_back(pollfd{c->fd, POLLIN, 0});
        next = std::min(next, c->deadline);
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
      }
      // A failed poll (interrupted, or short of memory for a moment) is
      // tried again: a station that stops answering would be worse.
      if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
      }
      const auto now = Clock::now();
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        auto& c = waiting[i];
        if (fds[i + 1].revents != 0 && receive(c, now)) continue;
        if (c && now >= c->deadline) expire(c);
      }
      std::erase(waiting, nullptr);
    }
    waiting.clear();
    std::vector<Shared> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      left.swap(incoming);
    }
  }

  // Reads what the client sent; true when the connection left the waiting
  // ones (`c` is then empty).
  bool receive(Shared& c, Clock::time_point now) {
    char buffer[kReceivePiece];
    const ssize_t got = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (got <= 0) {
      c.reset();  // closed by the client, or broken
      return true;
    }
    if (c->lingering) {
      c->dropped += static_cast<std::size_t>(got);
      if (c->dropped > kLingerBytes) c.reset();
      return !c;
    }
    c->in.append(buffer, static_cast<std::size_t>(got));
    return take_in(c, now);
  }

  // Sends a complete head on to the workers, refuses an overlong one; true
  // when the connection left the waiting ones.
  bool take_in(Shared& c, Clock::time_point now) {
    c->head = request_head_length(c->in, c->scan);
    if (c->head > 0 && c->head <= limits.head_max) {
      dispatch(std::move(c));
      return true;
    }
    if (c->head == 0 && c->in.size() <= limits.head_max) return false;
    if (log)
      log("morvane-station: request head from " + peer_text(c->fd) + " longer than " +
          std::to_string(limits.head_max) + " bytes; answered 431");
    [[maybe_unused]] const ssize_t n =
        ::send(c->fd, kRefusal.data(), kRefusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    half_close(*c, now);
    return false;
  }

  static void half_close(Connection& c, Clock::time_point now) {
    ::shutdown(c.fd, SHUT_WR);
    c.lingering = true;
    c.in.clear();
    c.deadline = now + kLinger;
  }

  void expire(Shared& c) {
    if (!c->lingering && !c->in.empty() && log)
      log("morvane-station: request head from " + peer_text(c->fd) + " not complete within " +
          duration_text(limits.head_deadline) + "; connection closed");
    c.reset();
  }

  // A complete request: to a worker, unless its client holds its share of
  // them; then it waits for one of the client's answers to end.
  void dispatch(Shared c) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (finishing) return;  // `c` closes once the lock is let go
      Client& client = clients[c->client];
      if (client.busy >= limits.workers_per_client) {
        client.waiting.push_back(std::move(c));
        return;
      }
      ++client.busy;
    }
    submit(std::move(c));
  }

  // Hands a request that holds one of its client's workers to the pool.
  void submit(Shared c) {
    while (c) {
      const std::string group = c->client;
      try {
        workers.submit([this, c] { serve(c); }, [] {});
        return;
      } catch (const Error&) {
        // No thread could be started for it: the connection closes, and
        // its client's worker goes to the next request.
      }
      c = worker_freed(group);
    }
  }

  // One of the group's workers is free: the request it takes next, if one
  // waits.
  Shared worker_freed(const std::string& group) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = clients.find(group);
    if (it == clients.end()) return nullptr;
    Client& client = it->second;
    if (!client.waiting.empty() && !finishing) {
      Shared next = std::move(client.waiting.front());
      client.waiting.pop_front();
      return next;
    }
    if (--client.busy == 0 && client.waiting.empty()) clients.erase(it);
    return nullptr;
  }

  // On a worker: answers one request, then lets its client's next request
  // have the worker.
  void serve(Shared c) {
    const std::string group = c->client;
    answer_one(std::move(c));
    submit(worker_freed(group));
  }

  // Answers one request, then hands the connection back to wait for the
  // next, or closes it.
  void answer_one(Shared c) {
    bool last = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      last = finishing;
    }
    last = last || ++c->answered >= limits.requests_per_connection;
    bool closing = false;
    bool ok = false;
    Stream stream(*c, limits);
    try {
      ok = answer(stream, last, closing);
    } catch (...) {
    }
    if (c->too_slow) {
      if (log)
        log("morvane-station: " + peer_text(c->fd) + " took less than " +
            std::to_string(limits.min_send_bytes) + " bytes of an answer in " +
            duration_text(limits.min_send_period) + "; connection reset");
      reset_on_close(c->fd);
      return;
    }
    if (!ok || closing || last || !stream.read_just_the_head()) {
      // Closed at once unless the client sent more than was read.
      char byte;
      if (c->in.size() <= c->head && ::recv(c->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
      half_close(*c, Clock::now());
    } else {
      c->in.erase(0, c->head);
      c->head = 0;
      c->scan = HeadScan{};
      c->deadline = Clock::now() + limits.head_deadline;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (finishing) return;  // `c` closes once the lock is let go
      incoming.push_back(std::move(c));
    }
    wake();
  }

  const ConnectionLimits limits;
  const Answer answer;
  const std::function<void(const std::string&)> log;
  std::size_t max_open = 0;
  int wake_fd = -1;

  std::mutex mutex;
  std::condition_variable room;  // for add(), while the most connections are open
  std::size_t open = 0;
  std::vector<Shared> incoming;  // new or handed back, for the poller to take
  // A client's workers in use and its complete requests waiting for one.
  struct Client {
    std::size_t busy = 0;
    std::deque<Shared> waiting;
  };
  std::unordered_map<std::string, Client> clients;  // those with a request in a worker
  bool taking = true;
  bool finishing = false;
  bool finished = false;

  ThreadPool workers;
  std::thread poller;
};

ConnectionLoop::ConnectionLoop(const ConnectionLimits& limits, Answer answer,
                               std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(limits, std::move(answer), std::move(log))) {}

ConnectionLoop::~ConnectionLoop() = default;

void ConnectionLoop::add(int socket) { impl_->add(socket); }
void ConnectionLoop::stop_taking() { impl_->stop_taking(); }
void ConnectionLoop::finish() { impl_->finish(); }

}  // namespace morvane
