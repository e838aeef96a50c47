/*
 * Drives a separate station process from a test over loopback HTTP. The constructor starts the
 * process, learns its three ports from a file and opens a lifeline connection; the destructor
 * closes that connection and ends the process. In between, scripting and query methods turn their
 * arguments into JSON and post it to a /_ctl/ path on the HTTP port, so routes and the request log
 * live in the station, not in this object. The shorthand methods fill in a Reply and pass it
 * through route to route_sequence, which uploads it. Each such post opens its own socket and
 * blocks until the answer is complete.
 */
#include "tests/scripted_station.h"

#include <stdexcept>

#include "base/text.h"

namespace morvane::testing_support {
namespace {

namespace sp = station_platform;

// A one-shot HTTP/1.1 POST over a plain socket, answered with JSON.
nlohmann::json post(int port, const std::string& target, std::string_view body,
                    const std::string& extra_headers = "") {
  // No object owns this socket, so the catch block and the normal path each close it. New steps
  // that can throw belong inside the try.
  const std::intptr_t s = sp::connect_loopback(port);
  std::string response;
  try {
    // "Connection: close" lets the read loop below take end of stream as the end of the answer.
    // Each line in extra_headers must bring its own CRLF, since Content-Length follows it
    // directly.
    sp::send_all(s, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        extra_headers + "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n");
    sp::send_all(s, body);
    char buffer[16384];
    long n;
    while ((n = sp::receive(s, buffer, sizeof buffer)) > 0)
      response.append(buffer, static_cast<std::size_t>(n));
  } catch (...) {
    sp::close_socket(s);
    throw;
  }
  sp::close_socket(s);
  const std::size_t head_end = response.find("\r\n\r\n");
  // rfind with position 0 tests only the start of the response. Any status but 200, or a head that
  // never ends, becomes an exception quoting at most 300 bytes.
  if (response.rfind("HTTP/1.1 200 ", 0) != 0 || head_end == std::string::npos) {
    throw std::runtime_error("test station refused " + target + ": " + response.substr(0, 300));
  }
  // The 4 skips the blank line that ends the head: with head_end at 80, the JSON starts at 84.
  return nlohmann::json::parse(response.substr(head_end + 4));
}

const char* range_word(RangeAnswer how) {
  switch (how) {
    case RangeAnswer::kIgnored:
      return "ignored";
    case RangeAnswer::kHonoured:
      return "honoured";
    case RangeAnswer::kWrongRange:
      return "wrong";
    case RangeAnswer::kShortBody:
      return "short";
    case RangeAnswer::kMultipart:
      return "multipart";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new enumerator lacks a word.
  return "ignored";
}

// Describes a reply without its body: only the size goes in here, and route_sequence sends the
// bytes. Headers are an array of pairs, which keeps their order and repeated names.
nlohmann::json reply_json(const Reply& reply) {
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [k, v] : reply.headers) headers.push_back({k, v});
  nlohmann::json j = {{"status", reply.status},
                      {"reason", reply.reason},
                      {"headers", headers},
                      {"body_size", reply.body.size()},
                      {"stall_before_headers", reply.stall_before_headers},
                      {"close_before_headers", reply.close_before_headers},
                      {"hold", reply.hold},
                      {"endless", reply.endless},
                      {"pace_bytes", reply.pace_bytes},
                      {"pace_ms", reply.pace.count()},
                      {"ranges", range_word(reply.ranges)},
                      {"close_after", reply.close_after},
                      {"drop_when_reused", reply.drop_when_reused}};
  // no_content_length wins over an explicit content_length and is sent as -2. With neither set the
  // key is left out, as is stall_after below, so an absent value stays distinct from 0.
  if (reply.no_content_length) {
    j["content_length"] = -2;
  } else if (reply.content_length) {
    j["content_length"] = *reply.content_length;
  }
  if (reply.stall_after) j["stall_after"] = *reply.stall_after;
  return j;
}

// at() throws on a missing key, so an answer in another format fails here instead of yielding
// half-filled requests.
StationRequest from_json(const nlohmann::json& j) {
  StationRequest r;
  r.listener = j.at("listener").get<std::string>();
  r.method = j.at("method").get<std::string>();
  r.target = j.at("target").get<std::string>();
  r.path = j.at("path").get<std::string>();
  for (const auto& h : j.at("headers"))
    r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
  r.connection = j.at("connection").get<long long>();
  r.on_connection = j.at("on_connection").get<int>();
  return r;
}

}  // namespace

// Names match without regard to ASCII case. Repeated headers give one value each, in stored order;
// an absent one gives an empty vector.
std::vector<std::string> StationRequest::header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : headers) {
    if (to_lower_ascii(k) == to_lower_ascii(name)) values.push_back(v);
  }
  return values;
}

ScriptedStation::ScriptedStation() {
  const auto [local_name, station_name] = sp::port_file_names();
  process_ = sp::start_station(station_name);
  try {
    // The station writes its ports within moments; a minute is the bound
    // for a machine under heavy load.
    std::string ports;
    // The minute depends on the length of pause_briefly: 6000 passes at 10 ms each make 60 s.
    for (int i = 0; i < 6000 && ports.empty(); ++i) {
      ports = sp::read_port_file(local_name);
      if (ports.empty()) sp::pause_briefly();
    }
    // Removed before the checks, so the file is also cleaned up when they throw.
    sp::remove_port_file(local_name);
    if (ports.empty()) throw std::runtime_error("the scripted server did not start");
    if (std::sscanf(ports.c_str(), "%d %d %d", &http_port_, &https_port_, &proxy_port_) != 3) {
      throw std::runtime_error("the scripted server wrote " + ports);
    }
    // Not sent through post, which would close the socket; this one stays open until the
    // destructor.
    lifeline_ = sp::connect_loopback(http_port_);
    sp::send_all(lifeline_, "POST /_ctl/lifeline HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the process has to be ended here.
    sp::end_station(process_);
    throw;
  }
}

ScriptedStation::~ScriptedStation() {
  // Closing the lifeline ends the station wherever it runs.
  if (lifeline_ != -1) sp::close_socket(lifeline_);
  sp::end_station(process_);
}

std::string ScriptedStation::base() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string ScriptedStation::url(std::string_view path) const { return base() + std::string(path); }

std::string ScriptedStation::https_url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + std::string(path);
}

std::string ScriptedStation::proxy_address() const { return "127.0.0.1:" + std::to_string(proxy_port_); }

// Callers without arguments pass an explicit empty object, because a default json value would be
// sent as null instead of {}.
nlohmann::json ScriptedStation::control(std::string_view command, const nlohmann::json& body) const {
  return post(http_port_, "/_ctl/" + std::string(command), body.dump());
}

void ScriptedStation::route(std::string_view path, const Reply& reply) { route_sequence(path, {reply}); }

void ScriptedStation::route_sequence(std::string_view path, const std::vector<Reply>& replies) {
  nlohmann::json list = nlohmann::json::array();
  std::string bodies;
  for (const auto& r : replies) {
    // List and bodies must grow in the same order, as only body_size marks the borders: bodies
    // "abc" and "de" travel as "abcde" with sizes 3 and 2.
    list.push_back(reply_json(r));
    bodies += r.body;
  }
  // The bodies go as they are, one after another: several MiB as hex in
  // JSON take seconds to write and parse in the sanitizer builds.
  const nlohmann::json j = {{"path", std::string(path)}, {"replies", list}};
  // dump() without an indent writes no line breaks and escapes those inside strings, so the JSON
  // fits in one header line.
  post(http_port_, "/_ctl/route", bodies, "X-Route: " + j.dump() + "\r\n");
}

ToolRun ScriptedStation::run_station_tool(const std::vector<std::string>& args) {
  const nlohmann::json answer = control("tool", {{"args", args}});
  return {answer.at("status").get<int>(), answer.at("out").get<std::string>(),
          answer.at("err").get<std::string>()};
}

std::string ScriptedStation::start_station_server(const std::vector<std::string>& args) {
  return "http://127.0.0.1:" + std::to_string(control("station", {{"args", args}}).at("port").get<int>());
}

void ScriptedStation::serve(std::string_view path, std::string_view body, HeaderList headers) {
  Reply reply;
  reply.body = std::string(body);
  reply.headers = std::move(headers);
  route(path, reply);
}

void ScriptedStation::serve_manifest(const nlohmann::json& manifest) {
  serve("/web/game_client/manifest.json", manifest.dump(), {{"Content-Type", "application/json"}});
}

void ScriptedStation::answer_status(std::string_view path, int status, std::string_view reason,
                                    std::string_view body) {
  Reply reply;
  reply.status = status;
  reply.reason = std::string(reason);
  reply.body = std::string(body);
  route(path, reply);
}

void ScriptedStation::redirect(std::string_view path, int status, std::string_view location) {
  Reply reply;
  reply.status = status;
  reply.reason = "Redirect";
  reply.headers = {{"Location", std::string(location)}};
  route(path, reply);
}

void ScriptedStation::release(std::string_view path) { control("release", {{"path", std::string(path)}}); }

// The timeout is passed to the station, and this call blocks until it answers; the result is the
// answer's "ok". The overload below sends no path.
bool ScriptedStation::wait_requests(std::string_view path, std::size_t count,
                                    std::chrono::milliseconds timeout) {
  return control("wait", {{"path", std::string(path)}, {"count", count}, {"timeout_ms", timeout.count()}})
      .at("ok")
      .get<bool>();
}

bool ScriptedStation::wait_requests(std::size_t count, std::chrono::milliseconds timeout) {
  return control("wait", {{"count", count}, {"timeout_ms", timeout.count()}}).at("ok").get<bool>();
}

std::vector<StationRequest> ScriptedStation::requests() const {
  std::vector<StationRequest> out;
  const nlohmann::json answer = control("requests", nlohmann::json::object());
  for (const auto& j : answer.at("requests")) out.push_back(from_json(j));
  return out;
}

// Fetches the whole log and filters it here by exact path. Moving the entries out is fine because
// requests() returns a fresh vector.
std::vector<StationRequest> ScriptedStation::requests_for(std::string_view path) const {
  std::vector<StationRequest> out;
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

bool ScriptedStation::wait_body_bytes_sent(long long bytes, std::chrono::milliseconds timeout) {
  return control("wait_sent", {{"bytes", bytes}, {"timeout_ms", timeout.count()}}).at("ok").get<bool>();
}

int ScriptedStation::max_requests_in_progress() const {
  return control("stats", nlohmann::json::object()).at("max_answering").get<int>();
}

void ScriptedStation::reset() { control("reset", nlohmann::json::object()); }

std::string native_path(const std::filesystem::path& path) { return sp::native_path(path); }

}  // namespace morvane::testing_support
