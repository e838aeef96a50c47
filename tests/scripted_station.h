#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::testing_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How a route answers a request with a Range header of one range
// ("bytes=first-last" or "bytes=first-"; other forms are ignored). A range
// that starts beyond the body is answered 416 unless ranges are ignored.
enum class RangeAnswer {
  kIgnored,     // 200 with the whole body, as servers without ranges do
  kHonoured,    // 206 with exactly the bytes asked for (the last clipped to the body)
  kWrongRange,  // 206 with the bytes one further on (back at the end), a Content-Range that says so
  kShortBody,   // 206 as asked, but the connection ends halfway through the bytes
  kMultipart,   // 206 multipart/byteranges holding the one range
};

// How a route of the station answers, e.g.
//   Reply("page").with_status(404, "Not Found")
//   Reply(big).stalled_after(1000)
struct Reply {
  Reply() = default;
  explicit Reply(std::string body_bytes) : body(std::move(body_bytes)) {}
  Reply& with_status(int code, std::string phrase) {
    status = code;
    reason = std::move(phrase);
    return *this;
  }
  Reply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Reply& declared_length(long long length) {
    content_length = length;
    return *this;
  }
  Reply& without_length() {
    no_content_length = true;
    return *this;
  }
  Reply& stalled_before_headers() {
    stall_before_headers = true;
    return *this;
  }
  // The request is read, then the connection closed without a byte back.
  Reply& closed_before_headers() {
    close_before_headers = true;
    return *this;
  }
  Reply& stalled_after(long long body_bytes) {
    stall_after = body_bytes;
    return *this;
  }
  Reply& held() {
    hold = true;
    return *this;
  }
  // The body over and over, without a Content-Length, until the client
  // closes the connection (or 64 MiB went out: a client that does not stop
  // fills no disk).
  Reply& repeated_endlessly() {
    endless = true;
    return *this;
  }
  Reply& answering_ranges(RangeAnswer how) {
    ranges = how;
    return *this;
  }
  // The answer keeps the connection by what it says, but the connection
  // closes after it.
  Reply& closing_after_answer() {
    close_after = true;
    return *this;
  }
  // On a connection that answered before, the request is read and the
  // connection closed without a byte back.
  Reply& dropped_when_reused() {
    drop_when_reused = true;
    return *this;
  }
  // As over a slow link: `bytes` at a time, `pause` apart.
  Reply& paced(long long bytes, std::chrono::milliseconds pause) {
    pace_bytes = bytes;
    pace = pause;
    return *this;
  }

  int status = 200;
  std::string reason = "OK";
  HeaderList headers;
  std::string body;
  // A declared Content-Length other than the body's size: with a larger one
  // the connection ends in the middle of the body.
  std::optional<long long> content_length;
  bool no_content_length = false;  // the body ends with the connection
  bool stall_before_headers = false;
  bool close_before_headers = false;
  std::optional<long long> stall_after;  // send this many body bytes, then nothing
  bool hold = false;                     // answer only after release(path)
  bool endless = false;
  long long pace_bytes = 0;
  std::chrono::milliseconds pace{0};
  RangeAnswer ranges = RangeAnswer::kIgnored;
  bool close_after = false;
  bool drop_when_reused = false;
};

// A run of the native morvane-station.
struct ToolRun {
  int status = -1;  // exit status; -N when signal N ended it
  std::string out;
  std::string err;
};

// One request as the station received it.
struct StationRequest {
  std::string listener;  // "http", "https" or "proxy"
  std::string method;
  std::string target;  // as on the request line (absolute-form through the proxy)
  std::string path;    // without query
  HeaderList headers;
  // The connection it came on, numbered from 1 in the order they were
  // accepted, and how many requests that connection carried before it.
  // (A connection answers more than one request when the client does not
  // ask to close it and the answer ends where its Content-Length says.)
  long long connection = 0;
  int on_connection = 0;

  // Values of the headers of that name (any letter case), in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

// A station scripted by the test: the scripted server (tests/scripted_server),
// a native program started for the life of this object on loopback ports of
// its own. Natively it runs as a child process; under Wine the Windows tests
// start the same native program.
class ScriptedStation {
 public:
  ScriptedStation();
  ~ScriptedStation();
  ScriptedStation(const ScriptedStation&) = delete;
  ScriptedStation& operator=(const ScriptedStation&) = delete;

  int port() const { return http_port_; }
  std::string base() const;                            // http://127.0.0.1:PORT
  std::string url(std::string_view path) const;        // base() + path
  std::string https_url(std::string_view path) const;  // self-signed, never trusted
  std::string proxy_address() const;                   // 127.0.0.1:PORT of the recording proxy

  void route(std::string_view path, const Reply& reply);
  // Each request for the path takes the next reply; the last one stays.
  void route_sequence(std::string_view path, const std::vector<Reply>& replies);
  void serve(std::string_view path, std::string_view body, HeaderList headers = {});
  void serve_manifest(const nlohmann::json& manifest);  // at /web/game_client/manifest.json
  void answer_status(std::string_view path, int status, std::string_view reason, std::string_view body = "");
  void redirect(std::string_view path, int status, std::string_view location);
  // Lets held answers of the route go, and every later one.
  void release(std::string_view path);

  // Runs the native morvane-station with these arguments (paths as
  // native_path gives them) to its end, at most a minute.
  ToolRun run_station_tool(const std::vector<std::string>& args);
  // Starts `morvane-station serve` with these arguments on a loopback port
  // of its own, for the life of this object; returns its base address.
  std::string start_station_server(const std::vector<std::string>& args);

  // Waits (at most `timeout`) until `count` requests for `path` have
  // arrived; false when they did not.
  bool wait_requests(std::string_view path, std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The same for requests of any path.
  bool wait_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<StationRequest> requests() const;
  std::vector<StationRequest> requests_for(std::string_view path) const;
  // Waits (at most `timeout`) until the station has sent `bytes` bytes of
  // routed bodies since start or reset(); false when it did not.
  bool wait_body_bytes_sent(long long bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Most requests in progress at the same time since start or reset(): a
  // request counts from its arrival until just before the last byte of its
  // answer goes out, so this is never more than the client had at once.
  int max_requests_in_progress() const;
  // Forgets the requests received, the in-progress mark and the bytes sent.
  void reset();

 private:
  nlohmann::json control(std::string_view command, const nlohmann::json& body) const;

  std::intptr_t process_ = 0;
  std::intptr_t lifeline_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
  int proxy_port_ = 0;
};

// A path of this process's file system as the native programs (the scripted
// server, morvane-station) name it.
std::string native_path(const std::filesystem::path& path);

// Thin plain-socket plumbing, one implementation per platform. The station
// is driven over its own sockets, never through the client under test.
namespace station_platform {

std::intptr_t connect_loopback(int port);  // throws std::runtime_error
void send_all(std::intptr_t socket, std::string_view data);
long receive(std::intptr_t socket, char* buffer, std::size_t size);
void close_socket(std::intptr_t socket);

// A fresh name for the port file, as this process opens it and as the
// native station writes it.
std::pair<std::string, std::string> port_file_names();
std::string read_port_file(const std::string& local_name);  // empty until written
void remove_port_file(const std::string& local_name);
// Starts the station writing its ports to `station_port_file`; returns what
// end_station needs.
std::intptr_t start_station(const std::string& station_port_file);
void end_station(std::intptr_t process);
void pause_briefly();
std::string native_path(const std::filesystem::path& path);

}  // namespace station_platform

}  // namespace morvane::testing_support
