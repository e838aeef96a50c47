// The scripted server: an HTTP station for the tests, on loopback only.
//
// Three listeners on ports picked by the system: plain HTTP (which also
// carries the control channel, POST /_ctl/...), HTTPS with a self-signed
// certificate made at start (so clients must reject it), and a plain HTTP
// proxy that takes absolute-form requests. All three serve the same
// scripted routes and record every request they receive.
//
// It also runs the native morvane-station for the tests of both builds
// (POST /_ctl/tool runs it to its end, POST /_ctl/station starts `serve`),
// each such process ending with the scripted server.
//
// Usage: morvane-scripted-server PORT_FILE
// The ports are written to PORT_FILE as "HTTP HTTPS PROXY". The station
// lives as long as the test holds its lifeline connection open
// (POST /_ctl/lifeline), so it ends with the test process even when that is
// killed; without a lifeline it gives up after a minute.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Route {
  int status = 200;
  std::string reason = "OK";
  Headers headers;
  std::string body;
  // Declared length; -1: the body's own size; -2: no Content-Length, the
  // end of the body is the end of the connection.
  long long content_length = -1;
  bool stall_before_headers = false;
  bool close_before_headers = false;
  long long stall_after = -1;  // body bytes sent before stalling; -1: never
  bool hold = false;           // wait for /_ctl/release before answering
  bool endless = false;        // the body repeated until the client goes away (64 MiB at most)
  // A slow link: the body goes out in pieces of pace_bytes, pace_ms apart.
  long long pace_bytes = 0;
  int pace_ms = 0;
  // How a request with one range ("Range: bytes=first-last" or
  // "bytes=first-") is answered: "ignored" (200, the whole body), "honoured"
  // (206), "wrong" (206 for the bytes one further on, or one back when the
  // range ends at the body's end), "short" (206 as asked,
  // the connection ending halfway through), "multipart" (206
  // multipart/byteranges holding the range).
  std::string ranges = "ignored";
  // The answer says nothing of closing, but the connection closes after it,
  // as a server that times a kept connection out does.
  bool close_after = false;
  // A request that comes on a connection that answered before is read and
  // the connection closed without a byte back: a kept connection the server
  // closed just as the client sent on it.
  bool drop_when_reused = false;
};

struct Recorded {
  std::string listener;
  std::string method;
  std::string target;
  std::string path;
  Headers headers;
  long long connection = 0;  // numbered in the order connections were accepted
  int on_connection = 0;     // requests that came on the connection before this one
};

struct State {
  std::mutex mutex;
  std::condition_variable changed;
  // Each request takes the first reply of its path's list; the last one
  // stays for every later request.
  std::map<std::string, std::deque<Route>> routes;
  std::map<std::string, bool> released;
  std::vector<Recorded> requests;
  // Requests whose answer is still going out (see Answering).
  int answering = 0;
  int max_answering = 0;
  long long body_sent = 0;  // body bytes of routed answers sent so far
  bool has_lifeline = false;
  long long connections = 0;
};

State state;

// One accepted connection, plain or TLS.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  int fd() const { return fd_; }

  bool send_all(const char* data, std::size_t size) {
    while (size > 0) {
      long n;
      if (ssl_) {
        n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
      } else {
        n = ::send(fd_, data, size, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send_all(const std::string& s) { return send_all(s.data(), s.size()); }

  long recv_some(char* buffer, std::size_t size) {
    if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }

  // Waits until the peer closes its side (or the station ends).
  void wait_for_peer_close() {
    char buffer[4096];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      const int r = poll(&p, 1, 1000);
      if (r < 0) return;
      if (r == 0) continue;
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Request {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
};

// Reads one request (head and a Content-Length body). Returns nothing when
// the peer closed or sent garbage.
std::optional<Request> read_request(Connection& c) {
  std::string data;
  std::size_t head_end;
  char buffer[8192];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > (1 << 16)) return std::nullopt;
    const long n = c.recv_some(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  Request r;
  std::size_t line_end = data.find("\r\n");
  const std::string line = data.substr(0, line_end);
  const std::size_t s1 = line.find(' ');
  const std::size_t s2 = line.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return std::nullopt;
  r.method = line.substr(0, s1);
  r.target = line.substr(s1 + 1, s2 - s1 - 1);
  std::size_t pos = line_end + 2;
  long long content_length = 0;
  while (pos < head_end) {
    const std::size_t end = data.find("\r\n", pos);
    const std::string h = data.substr(pos, end - pos);
    pos = end + 2;
    const std::size_t colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string value = h.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    r.headers.emplace_back(h.substr(0, colon), value);
    if (lower(h.substr(0, colon)) == "content-length") content_length = std::stoll(value);
  }
  r.body = data.substr(head_end + 4);
  while (static_cast<long long>(r.body.size()) < content_length) {
    const long n = c.recv_some(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    r.body.append(buffer, static_cast<std::size_t>(n));
  }
  return r;
}

// The path of a request target, origin-form or absolute-form, without query.
std::string target_path(const std::string& target) {
  std::string rest = target;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string::npos && rest.front() != '/') {
    const std::size_t slash = rest.find('/', scheme + 3);
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  const std::size_t query = rest.find('?');
  return query == std::string::npos ? rest : rest.substr(0, query);
}

void send_json(Connection& c, int status, const json& value) {
  // Paths in a station's messages may hold bytes that are not UTF-8.
  const std::string body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  c.send_all("HTTP/1.1 " + std::to_string(status) + " " + (status == 200 ? "OK" : "Bad Request") +
             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body);
}

json recorded_json(const Recorded& r) {
  json headers = json::array();
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  return {{"listener", r.listener},
          {"method", r.method},
          {"target", r.target},
          {"path", r.path},
          {"headers", headers},
          {"connection", r.connection},
          {"on_connection", r.on_connection}};
}

// The JSON a control request carries: its body, or for a route (whose body
// is its replies' bodies, byte for byte, back to back) its X-Route header.
std::string control_json(const std::string& command, const Request& request) {
  if (command != "route") return request.body;
  for (const auto& [k, v] : request.headers) {
    if (lower(k) == "x-route") return v;
  }
  return "";
}

// ---- morvane-station, run for the tests ----

// The main thread starts every station process: a child asks to be killed
// when the thread that started it ends (PR_SET_PDEATHSIG), and only the
// main thread lives as long as the scripted server.
struct Spawn {
  std::vector<std::string> args;
  pid_t pid = -1;
  int out = -1;  // the child's standard output, read end
  int err = -1;  // its standard error, read end
  int error = 0;
  bool done = false;
};

std::mutex spawn_mutex;
std::condition_variable spawn_changed;
std::deque<Spawn*> spawn_queue;

void start_child(Spawn& spawn) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    spawn.error = errno;
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    spawn.error = errno;
    close(out[0]);
    close(out[1]);
    return;
  }
  std::vector<char*> argv;
  static std::string exe = MORVANE_STATION_EXE;
  argv.push_back(exe.data());
  for (auto& a : spawn.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Sockets of the scripted server, a test's connection among them, must
    // not stay open in the station: the test waits for the connection to end.
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) spawn.error = errno;
  close(out[1]);
  close(err[1]);
  spawn.pid = pid;
  spawn.out = out[0];
  spawn.err = err[0];
}

// Runs on the main thread for the life of the process.
[[noreturn]] void spawn_loop() {
  std::unique_lock<std::mutex> lock(spawn_mutex);
  for (;;) {
    spawn_changed.wait(lock, [] { return !spawn_queue.empty(); });
    Spawn* spawn = spawn_queue.front();
    spawn_queue.pop_front();
    start_child(*spawn);
    spawn->done = true;
    spawn_changed.notify_all();
  }
}

void spawn_station(Spawn& spawn) {
  std::unique_lock<std::mutex> lock(spawn_mutex);
  spawn_queue.push_back(&spawn);
  spawn_changed.notify_all();
  spawn_changed.wait(lock, [&] { return spawn.done; });
}

std::vector<std::string> string_list(const json& value) {
  std::vector<std::string> out;
  for (const auto& a : value) out.push_back(a.get<std::string>());
  return out;
}

// Reads the child's two outputs until both end or the deadline passes
// (then the child is killed); returns its exit status, or -signal.
int finish_child(Spawn& spawn, std::string& out, std::string& err, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{spawn.out, POLLIN, 0}, {spawn.err, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(spawn.pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(spawn.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// POST /_ctl/tool {"args": [...]}: morvane-station run to its end, at most
// 50 s (the test's socket waits a minute for the answer).
void run_tool(Connection& c, const json& in) {
  Spawn spawn;
  spawn.args = string_list(in.at("args"));
  spawn_station(spawn);
  if (spawn.pid < 0)
    return send_json(c, 400, {{"error", std::string("fork: ") + std::strerror(spawn.error)}});
  std::string out, err;
  const int status = finish_child(spawn, out, err, std::chrono::seconds(50));
  send_json(c, 200, {{"status", status}, {"out", out}, {"err", err}});
}

// POST /_ctl/station {"args": [...]}: `morvane-station serve` with these
// arguments on a loopback port of its own; answers its port once it
// listens (at most 50 s), and lets it run until the scripted server ends.
void start_server(Connection& c, const json& in) {
  Spawn spawn;
  spawn.args = string_list(in.at("args"));
  for (const char* a : {"--bind", "127.0.0.1", "--port", "0"}) spawn.args.push_back(a);
  spawn_station(spawn);
  if (spawn.pid < 0)
    return send_json(c, 400, {{"error", std::string("fork: ") + std::strerror(spawn.error)}});
  close(spawn.out);  // serve writes nothing there

  // "morvane-station: serving DIR at http://127.0.0.1:PORT/web/game_client/ ..."
  const std::string marker = " at http://127.0.0.1:";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  std::string err;
  int port = 0;
  char buffer[4096];
  while (port == 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{spawn.err, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = read(spawn.err, buffer, sizeof buffer);
    if (n <= 0) break;
    err.append(buffer, static_cast<std::size_t>(n));
    const std::size_t serving = err.find("morvane-station: serving ");
    const std::size_t at = serving == std::string::npos ? serving : err.find(marker, serving);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos)
      port = std::atoi(err.c_str() + at + marker.size());
  }
  if (port == 0) {
    kill(spawn.pid, SIGKILL);
    close(spawn.err);
    waitpid(spawn.pid, nullptr, 0);
    return send_json(c, 400, {{"error", "the station did not start"}, {"err", err}});
  }
  // Its request log is read and dropped, so that it never blocks on a full
  // pipe.
  std::thread([fd = spawn.err, pid = spawn.pid] {
    char drain[4096];
    while (read(fd, drain, sizeof drain) > 0) {
    }
    close(fd);
    waitpid(pid, nullptr, 0);
  }).detach();
  send_json(c, 200, {{"port", port}});
}

void control(Connection& c, const Request& request) {
  const std::string command = target_path(request.target).substr(std::strlen("/_ctl/"));
  const std::string text = control_json(command, request);
  json in = text.empty() ? json::object() : json::parse(text, nullptr, false);
  if (in.is_discarded()) return send_json(c, 400, {{"error", "bad json"}});

  if (command == "lifeline") {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.has_lifeline = true;
      state.changed.notify_all();
    }
    c.send_all("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    c.wait_for_peer_close();
    std::_Exit(0);
  }

  if (command == "tool") return run_tool(c, in);
  if (command == "station") return start_server(c, in);

  std::unique_lock<std::mutex> lock(state.mutex);
  if (command == "route") {
    std::deque<Route> replies;
    // The replies' bodies arrive back to back as the request's body.
    std::size_t body_at = 0;
    for (const auto& r : in.at("replies")) {
      Route route;
      route.status = r.value("status", 200);
      route.reason = r.value("reason", std::string("OK"));
      for (const auto& h : r.value("headers", json::array())) {
        route.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
      }
      const std::size_t size = r.value("body_size", std::size_t{0});
      if (size > request.body.size() - body_at) return send_json(c, 400, {{"error", "bodies too short"}});
      route.body = request.body.substr(body_at, size);
      body_at += size;
      route.content_length = r.value("content_length", -1LL);
      route.stall_before_headers = r.value("stall_before_headers", false);
      route.close_before_headers = r.value("close_before_headers", false);
      route.stall_after = r.value("stall_after", -1LL);
      route.hold = r.value("hold", false);
      route.endless = r.value("endless", false);
      route.pace_bytes = r.value("pace_bytes", 0LL);
      route.pace_ms = r.value("pace_ms", 0);
      route.ranges = r.value("ranges", std::string("ignored"));
      route.close_after = r.value("close_after", false);
      route.drop_when_reused = r.value("drop_when_reused", false);
      replies.push_back(std::move(route));
    }
    if (replies.empty()) return send_json(c, 400, {{"error", "no replies"}});
    const std::string path = in.at("path").get<std::string>();
    state.routes[path] = std::move(replies);
    state.released.erase(path);
  } else if (command == "release") {
    state.released[in.at("path").get<std::string>()] = true;
    state.changed.notify_all();
  } else if (command == "requests") {
    json list = json::array();
    for (const auto& r : state.requests) list.push_back(recorded_json(r));
    lock.unlock();
    return send_json(c, 200, {{"requests", list}});
  } else if (command == "wait") {
    // Until `count` requests for `path` (without one: for any path) have
    // arrived, at most timeout_ms.
    const std::optional<std::string> path =
        in.contains("path") ? std::optional(in.at("path").get<std::string>()) : std::nullopt;
    const std::size_t count = in.at("count").get<std::size_t>();
    const auto timeout = std::chrono::milliseconds(in.value("timeout_ms", 10000));
    auto arrived = [&] {
      return static_cast<std::size_t>(
          std::count_if(state.requests.begin(), state.requests.end(),
                        [&](const Recorded& r) { return !path || r.path == *path; }));
    };
    const bool ok = state.changed.wait_for(lock, timeout, [&] { return arrived() >= count; });
    const std::size_t n = arrived();
    lock.unlock();
    return send_json(c, 200, {{"ok", ok}, {"count", n}});
  } else if (command == "wait_sent") {
    // Until `bytes` body bytes have been sent, at most timeout_ms.
    const long long bytes = in.at("bytes").get<long long>();
    const auto timeout = std::chrono::milliseconds(in.value("timeout_ms", 10000));
    const bool ok = state.changed.wait_for(lock, timeout, [&] { return state.body_sent >= bytes; });
    const long long sent = state.body_sent;
    lock.unlock();
    return send_json(c, 200, {{"ok", ok}, {"sent", sent}});
  } else if (command == "stats") {
    const json out = {
        {"answering", state.answering}, {"max_answering", state.max_answering}, {"sent", state.body_sent}};
    lock.unlock();
    return send_json(c, 200, out);
  } else if (command == "reset") {
    state.requests.clear();
    state.max_answering = state.answering;
    state.body_sent = 0;
  } else {
    lock.unlock();
    return send_json(c, 400, {{"error", "unknown command " + command}});
  }
  lock.unlock();
  send_json(c, 200, {{"ok", true}});
}

// A request counts as being answered from its arrival until just before the
// last byte of its answer goes out (or the connection ends). A client may
// start its next request as soon as it holds that byte, and that request
// must never find this one still counted: the count says how many requests
// the client had in progress at once, never more.
class Answering {
 public:
  Answering() {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.answering += 1;
    state.max_answering = std::max(state.max_answering, state.answering);
  }
  ~Answering() { end(); }
  Answering(const Answering&) = delete;
  Answering& operator=(const Answering&) = delete;
  void end() {
    if (ended_) return;
    ended_ = true;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.answering -= 1;
  }

 private:
  bool ended_ = false;
};

// Sends `data`; `answering` ends just before its last byte goes out.
bool send_ending(Connection& c, const char* data, std::size_t size, Answering& answering) {
  if (size > 1 && !c.send_all(data, size - 1)) return false;
  answering.end();
  return size == 0 || c.send_all(data + size - 1, 1);
}

// Sends body bytes, paced as the route asks, counting them. With `ending`,
// these are the answer's last bytes.
bool send_body(Connection& c, const Route& route, const char* data, std::size_t size,
               Answering* ending = nullptr) {
  const std::size_t piece = route.pace_bytes > 0 ? static_cast<std::size_t>(route.pace_bytes) : 1 << 20;
  while (size > 0) {
    const std::size_t n = std::min(size, piece);
    if (!(ending && n == size ? send_ending(c, data, n, *ending) : c.send_all(data, n))) return false;
    data += n;
    size -= n;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.body_sent += static_cast<long long>(n);
      state.changed.notify_all();
    }
    if (route.pace_ms > 0 && size > 0) std::this_thread::sleep_for(std::chrono::milliseconds(route.pace_ms));
  }
  return true;
}

// The one range of a Range header "bytes=first-last" or "bytes=first-",
// `last` clipped to the body; nothing for any other form.
std::optional<std::pair<long long, long long>> one_range(const std::string& header, long long size) {
  long long first = -1, last = -1;
  int used = 0;
  if (std::sscanf(header.c_str(), "bytes=%lld-%n", &first, &used) != 1 || used == 0 || first < 0) {
    return std::nullopt;
  }
  const std::string rest = header.substr(static_cast<std::size_t>(used));
  if (rest.empty()) {
    last = size - 1;
  } else if (rest.size() > 18 || rest.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  } else {
    last = std::min(std::stoll(rest), size - 1);
  }
  if (last < first && first < size) return std::nullopt;
  return std::make_pair(first, last);
}

// The route's answer to a request for a range, as its `ranges` says.
void answer_range(Route& route, const std::string& range_header) {
  const long long size = static_cast<long long>(route.body.size());
  const auto range = one_range(range_header, size);
  if (route.ranges == "ignored" || route.status != 200 || !range) return;
  auto [first, last] = *range;
  if (first >= size) {
    route.status = 416;
    route.reason = "Range Not Satisfiable";
    route.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    route.body.clear();
    return;
  }
  if (route.ranges == "wrong") {
    // One byte later, or earlier when the range ends at the body's end.
    const long long shift = last + 1 < size ? 1 : first > 0 ? -1 : 0;
    first += shift;
    last += shift;
  }
  const std::string content_range =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  std::string slice =
      route.body.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  route.status = 206;
  route.reason = "Partial Content";
  if (route.ranges == "multipart") {
    route.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=RANGE");
    route.body = "--RANGE\r\nContent-Type: application/octet-stream\r\nContent-Range: " + content_range +
                 "\r\n\r\n" + slice + "\r\n--RANGE--\r\n";
    return;
  }
  route.headers.emplace_back("Content-Range", content_range);
  if (route.ranges == "short") {
    route.content_length = static_cast<long long>(slice.size());
    slice.resize(slice.size() / 2);
  }
  route.body = std::move(slice);
}

std::string header_value(const Headers& headers, const std::string& name) {
  for (const auto& [k, v] : headers) {
    if (lower(k) == name) return v;
  }
  return "";
}

// Whether the client keeps its connection: HTTP/1.1 does unless it says
// "Connection: close".
bool client_keeps(const Headers& headers) {
  for (const auto& [k, v] : headers)
    if (lower(k) == "connection" && lower(v).find("close") != std::string::npos) return false;
  return true;
}

// Answers one request; true when the connection may carry another one (the
// client keeps it, and the answer ended where its Content-Length said).
bool answer(Connection& c, const std::string& path, const Headers& request_headers, int on_connection,
            Answering& answering) {
  Route route;
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    const auto it = state.routes.find(path);
    if (it == state.routes.end()) {
      route.status = 404;
      route.reason = "Not Found";
      route.body = "no route for " + path;
    } else {
      route = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
    }
    if (route.hold) state.changed.wait(lock, [&] { return state.released[path]; });
  }
  if (route.drop_when_reused && on_connection > 0) return false;
  if (route.stall_before_headers) {
    c.wait_for_peer_close();
    return false;
  }
  if (route.close_before_headers) return false;
  if (const std::string range = header_value(request_headers, "range"); !range.empty()) {
    answer_range(route, range);
  }

  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
  for (const auto& [k, v] : route.headers) head += k + ": " + v + "\r\n";
  if (route.content_length != -2 && !(route.endless && route.content_length == -1)) {
    const long long length =
        route.content_length == -1 ? static_cast<long long>(route.body.size()) : route.content_length;
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  const bool whole = !route.endless && route.stall_after < 0;
  const bool keep = client_keeps(request_headers) && whole && route.content_length == -1;
  head += keep || route.close_after ? "\r\n" : "Connection: close\r\n\r\n";
  if (whole && route.body.empty())
    return send_ending(c, head.data(), head.size(), answering) && keep && !route.close_after;
  if (!c.send_all(head)) return false;
  if (route.endless) {
    if (route.body.empty()) route.body = "x";
    std::string block;
    while (block.size() < (64 << 10)) block += route.body;
    // Until the client closes; a client that never stops reading fills no
    // disk of the test machine, but is told by the 64 MiB it got.
    for (std::size_t sent = 0; sent < (std::size_t{64} << 20); sent += block.size()) {
      if (!send_body(c, route, block.data(), block.size())) break;
    }
    return false;
  }
  if (route.stall_after >= 0) {
    const std::size_t n = std::min(route.body.size(), static_cast<std::size_t>(route.stall_after));
    if (send_body(c, route, route.body.data(), n)) c.wait_for_peer_close();
    return false;
  }
  // A declared length longer than the body: the connection ends early.
  return send_body(c, route, route.body.data(), route.body.size(), &answering) && keep && !route.close_after;
}

void serve_connection(int fd, SSL_CTX* tls, std::string listener) {
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) <= 0) {
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  Connection c(fd, ssl);
  long long number;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    number = ++state.connections;
  }
  for (int on_connection = 0;; ++on_connection) {
    std::optional<Request> request = read_request(c);
    if (!request) return;
    if (listener == "http" && request->method == "POST" && request->target.rfind("/_ctl/", 0) == 0) {
      return control(c, *request);
    }
    Recorded r{listener,         request->method, request->target, target_path(request->target),
               request->headers, number,          on_connection};
    // Ends before `c` closes the connection.
    Answering answering;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.requests.push_back(r);
      state.changed.notify_all();
    }
    if (!answer(c, r.path, r.headers, on_connection, answering)) return;
  }
}

int listen_loopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  *port = ntohs(address.sin_port);
  return fd;
}

void accept_loop(int listen_fd, SSL_CTX* tls, std::string listener) {
  for (;;) {
    const int fd = accept(listen_fd, nullptr, nullptr);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve_connection, fd, tls, listener).detach();
  }
}

// A throwaway self-signed certificate for 127.0.0.1, which no trust store
// knows.
SSL_CTX* make_tls_context() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!key || !ctx || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    ERR_print_errors_fp(stderr);
    std::exit(1);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT_FILE\n", argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* tls = make_tls_context();
  int http_port, https_port, proxy_port;
  const int http_fd = listen_loopback(&http_port);
  const int https_fd = listen_loopback(&https_port);
  const int proxy_fd = listen_loopback(&proxy_port);
  std::thread(accept_loop, http_fd, nullptr, "http").detach();
  std::thread(accept_loop, https_fd, tls, "https").detach();
  std::thread(accept_loop, proxy_fd, nullptr, "proxy").detach();

  // Written whole under another name, then renamed: the test never reads
  // half a line.
  const std::string file = argv[1];
  {
    std::ofstream out(file + ".tmp", std::ios::trunc);
    out << http_port << ' ' << https_port << ' ' << proxy_port << '\n';
  }
  std::rename((file + ".tmp").c_str(), file.c_str());

  std::unique_lock<std::mutex> lock(state.mutex);
  if (!state.changed.wait_for(lock, std::chrono::minutes(1), [] { return state.has_lifeline; })) {
    std::fprintf(stderr, "scripted server: no lifeline, giving up\n");
    return 1;
  }
  lock.unlock();
  spawn_loop();
}
