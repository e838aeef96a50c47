// Many players updating from one morvane-station at once, on loopback:
//   morvane-station-load --station PATH [--players N] [--parallel N]
//       [--small N] [--large N] [--large-mib N] [--slow N]
//       [--slow-readers N] [--slow-reader-addresses N] [--seconds N]
// Makes a build of small and large files in a temporary folder, starts
// `morvane-station serve` on it, and lets each player do what the updater
// does: fetch the manifest, then download every file on `parallel`
// connections, one connection per request, each player from an address of
// its own (127.1.0.1, 127.1.0.2, ...: all of 127.0.0.0/8 is this machine).
// `slow` more connections trickle a request head all along (a byte a
// second), as a hostile or broken client would. `slow-readers` more ask for
// a large file and then take 1 KiB of it every 100 s, connecting again when
// the station drops them, from `slow-reader-addresses` addresses (127.0.0.2
// on); once they are attached, one manifest request from 127.0.0.1 is timed
// before the players start. Prints requests per second, bytes per second,
// the slowest answers and the station's CPU time; exits 1 when a request
// failed. Every request gives up after 60 s, and no request starts after
// `seconds`.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/protocol.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a player asks the station for, as the updater does.
const std::string manifest_target(morvane::kManifestTarget);
const std::string client_folder(morvane::kClientFolder);

struct Options {
  std::string station;
  int players = 64;
  int parallel = 8;
  int small = 64;
  int large = 2;
  int large_mib = 8;
  int slow = 0;
  int slow_readers = 0;
  int slow_reader_addresses = 1;
  int seconds = 120;
};

struct File {
  std::string name;
  std::size_t size;
};

// Deterministic bytes that do not compress.
void write_file(const fs::path& path, std::size_t size, std::uint64_t seed) {
  std::vector<std::uint64_t> words((size + 7) / 8);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& w : words) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    w = x;
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

std::vector<File> make_build(const fs::path& dir, const Options& o) {
  fs::create_directories(dir);
  std::vector<File> files;
  for (int i = 0; i < o.small; ++i) {
    // 4 KiB to 64 KiB, spread evenly on a log scale.
    const double f = o.small > 1 ? static_cast<double>(i) / (o.small - 1) : 0;
    files.push_back(
        {"small" + std::to_string(i) + ".dat", static_cast<std::size_t>(4096 * std::pow(16.0, f))});
  }
  for (int i = 0; i < o.large; ++i)
    files.push_back({"large" + std::to_string(i) + ".pak", static_cast<std::size_t>(o.large_mib) << 20});
  for (std::size_t i = 0; i < files.size(); ++i) write_file(dir / files[i].name, files[i].size, i + 1);
  return files;
}

// 127.0.0.1, the station's own address, for the tool's own requests.
constexpr std::uint32_t kLoopback = 0x7F000001;

// The address of player `p`: 127.1.0.1 on.
std::uint32_t player_address(int p) { return 0x7F010000u + static_cast<std::uint32_t>(p) + 1; }

// A connection to the station from `from` (host order); a small
// `receive_buffer` keeps what the station can send ahead of the reads small.
int connect_to(int port, std::uint32_t from = kLoopback, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  // The port is picked at connect(), for this address and the station's.
  const int yes = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof yes);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(kLoopback);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return fd;
  ::close(fd);
  return -1;
}

struct Answer {
  bool ok = false;
  std::size_t body = 0;
  double seconds = 0;
};

// One GET on its own connection, closed after the answer, as the updater
// makes them; the body is counted, not kept.
Answer get(int port, const std::string& target, std::size_t expected_size, std::uint32_t from = kLoopback) {
  const auto start = Clock::now();
  Answer a;
  const int fd = connect_to(port, from);
  if (fd < 0) return a;
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: MorvaneUpdater/2.1\r\n"
                              "Connection: close\r\n\r\n";
  bool sent =
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string head;
  std::size_t length = SIZE_MAX;
  std::vector<char> buffer(256 * 1024);
  while (sent) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) break;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    if (length == SIZE_MAX) {
      head.append(buffer.data(), static_cast<std::size_t>(got));
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      if (head.compare(0, 12, "HTTP/1.1 200") != 0) break;
      const auto at = head.find("Content-Length: ");
      if (at == std::string::npos || at > end) break;
      length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
      a.body = head.size() - end - 4;
    } else {
      a.body += static_cast<std::size_t>(got);
    }
    if (a.body >= length) break;
  }
  ::close(fd);
  a.ok = length != SIZE_MAX && a.body == length && (expected_size == SIZE_MAX || length == expected_size);
  a.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return a;
}

// Connections that ask for a large file and then take 1 KiB of it every
// 100 s, as a client on a hopeless line (or one that means harm) would; each
// connects again when the station drops it.
class SlowReaders {
 public:
  SlowReaders(int port, const std::string& target, int count, int addresses) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back(
          [this, port, target, from = 0x7F000002u + static_cast<std::uint32_t>(i % std::max(addresses, 1))] {
            read_slowly(port, target, from);
          });
  }
  ~SlowReaders() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  SlowReaders(const SlowReaders&) = delete;
  SlowReaders& operator=(const SlowReaders&) = delete;

  int attached() const { return attached_; }  // readers whose first request went out
  int holding() const { return holding_; }    // readers whose answer has begun, not dropped since
  int dropped() const { return dropped_; }    // connections the station ended

 private:
  void read_slowly(int port, const std::string& target, std::uint32_t from) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: MorvaneUpdater/2.1\r\n\r\n";
    bool counted = false;
    while (!stop_) {
      const int fd = connect_to(port, from, 4096);
      if (fd < 0) return;
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        if (!counted) ++attached_;
        counted = true;
        take_slowly(fd);
      }
      ::close(fd);
    }
  }

  // 1 KiB every 100 s until the station ends the connection.
  void take_slowly(int fd) {
    bool began = false;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[1024];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
      if (!began) ++holding_;
      began = true;
      // Waiting, yet seeing a reset at once: the bytes already here would
      // take the reads of hours to reach it.
      pollfd ended{fd, 0, 0};
      for (int t = 0; t < 1000 && !stop_ && ::poll(&ended, 1, 100) == 0; ++t) {
      }
      if (ended.revents != 0) break;
    }
    if (stop_) return;
    ++dropped_;
    if (began) --holding_;
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> attached_{0}, holding_{0}, dropped_{0};
  std::vector<std::thread> threads_;
};

struct Station {
  pid_t pid = -1;
  int port = 0;
  std::thread drain;  // reads its log, one line per request, so that it never blocks
  std::atomic<long> lines{0};
};

bool start_station(Station& s, const Options& o, const fs::path& dir, const fs::path& cache) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(pipe_fds[1], 2);
    ::execl(o.station.c_str(), o.station.c_str(), "serve", "--dir", dir.c_str(), "--port", "0", "--cache",
            cache.c_str(), static_cast<char*>(nullptr));
    std::perror("exec");
    std::_Exit(127);
  }
  ::close(pipe_fds[1]);
  FILE* log = ::fdopen(pipe_fds[0], "r");
  char line[4096];
  std::string before;  // shown only when it does not start
  while (std::fgets(line, sizeof line, log)) {
    const char* at = std::strstr(line, "at http://127.0.0.1:");
    if (std::strncmp(line, "morvane-station: serving ", 25) == 0 && at) {
      s.port = std::atoi(at + 20);
      break;
    }
    before += line;
  }
  if (s.port == 0) std::cerr << before;
  s.drain = std::thread([log, &s] {
    char l[4096];
    while (std::fgets(l, sizeof l, log)) {
      if (std::strncmp(l, "morvane-station: ", 17) == 0) std::cerr << l;
      ++s.lines;
    }
    std::fclose(log);
  });
  return s.port > 0;
}

// User and system CPU seconds of a process so far.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 here.
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) / ::sysconf(_SC_CLK_TCK);
}

std::string status_value(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", key.size() + 1));
  return "?";
}

struct Latencies {
  std::vector<double> seconds;
  void report(const char* what) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double q) {
      return seconds[static_cast<std::size_t>(q * (seconds.size() - 1))] * 1000;
    };
    std::printf("  %-9s %6zu answers, median %8.1f ms, p99 %8.1f ms, slowest %8.1f ms\n", what,
                seconds.size(), at(0.5), at(0.99), seconds.back() * 1000);
  }
};

int usage() {
  std::cerr
      << "usage: morvane-station-load --station PATH [--players N] [--parallel N] [--small N] [--large N]"
         " [--large-mib N] [--slow N] [--slow-readers N] [--slow-reader-addresses N] [--seconds N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::map<std::string, int*> numbers = {{"--players", &o.players},
                                               {"--parallel", &o.parallel},
                                               {"--small", &o.small},
                                               {"--large", &o.large},
                                               {"--large-mib", &o.large_mib},
                                               {"--slow", &o.slow},
                                               {"--slow-readers", &o.slow_readers},
                                               {"--slow-reader-addresses", &o.slow_reader_addresses},
                                               {"--seconds", &o.seconds}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--station")
      o.station = argv[i + 1];
    else if (numbers.count(key))
      *numbers.at(key) = std::atoi(argv[i + 1]);
    else
      return usage();
  }
  if (o.station.empty() || argc % 2 == 0 || o.players < 1 || o.parallel < 1 || o.small + o.large < 1 ||
      o.slow_reader_addresses < 1 || o.slow_reader_addresses > 250)
    return usage();
  ::signal(SIGPIPE, SIG_IGN);

  char folder_template[] = "/tmp/morvane-station-load.XXXXXX";
  if (!::mkdtemp(folder_template)) return 1;
  const fs::path work = folder_template;
  const auto files = make_build(work / "game", o);
  std::size_t build_bytes = 0;
  for (const auto& f : files) build_bytes += f.size;

  Station station;
  if (!start_station(station, o, work / "game", work / "cache.json")) {
    std::cerr << "morvane-station did not start\n";
    fs::remove_all(work);
    return 1;
  }
  const bool warm = get(station.port, manifest_target, SIZE_MAX).ok;  // digests computed

  std::atomic<bool> slow_stop{false};
  std::vector<std::thread> slow;
  for (int i = 0; i < o.slow; ++i)
    slow.emplace_back([&] {
      // Connects again whenever the station closes the connection.
      const std::string head = "GET " + manifest_target + " HTTP/1.1\r\nX-Slow: " + std::string(1000, 'x');
      while (!slow_stop) {
        const int fd = connect_to(station.port);
        if (fd < 0) return;
        for (std::size_t k = 0; k < head.size() && !slow_stop; ++k) {
          if (::send(fd, head.data() + k, 1, MSG_NOSIGNAL) != 1) break;
          for (int t = 0; t < 10 && !slow_stop; ++t) std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
      }
    });
  // Give them time to connect before the players start.
  for (int t = 0; t < 10 && o.slow > 0; ++t) std::this_thread::sleep_for(50ms);

  // The largest file, which no system buffer holds whole.
  const File& largest = *std::max_element(files.begin(), files.end(),
                                          [](const File& a, const File& b) { return a.size < b.size; });
  std::unique_ptr<SlowReaders> readers;
  Answer manifest_among_readers;
  int readers_holding = 0;
  if (o.slow_readers > 0) {
    readers = std::make_unique<SlowReaders>(station.port, client_folder + "/" + largest.name, o.slow_readers,
                                            o.slow_reader_addresses);
    // Attached, and every answer the station begins for them begun.
    const auto until = Clock::now() + 10s;
    while (readers->attached() < o.slow_readers && Clock::now() < until) std::this_thread::sleep_for(10ms);
    for (int seen = -1; seen != readers->holding() && Clock::now() < until;) {
      seen = readers->holding();
      std::this_thread::sleep_for(500ms);
    }
    readers_holding = readers->holding();
    manifest_among_readers = get(station.port, manifest_target, SIZE_MAX);
  }

  std::mutex results_mutex;
  Latencies small_answers, large_answers, manifest_answers;
  std::atomic<long> failed{0}, skipped{0};
  std::atomic<std::size_t> bytes{0};
  const double cpu_before = cpu_seconds(station.pid);
  const auto start = Clock::now();
  const auto give_up = start + std::chrono::seconds(o.seconds);
  std::vector<std::thread> players;
  for (int p = 0; p < o.players; ++p)
    players.emplace_back([&, p] {
      const Answer m = get(station.port, manifest_target, SIZE_MAX, player_address(p));
      {
        std::lock_guard<std::mutex> lock(results_mutex);
        manifest_answers.seconds.push_back(m.seconds);
      }
      if (!m.ok) ++failed;
      // Each player takes the files in its own order, as hashing finishes.
      std::vector<std::size_t> order(files.size());
      for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = (i * 7 + static_cast<std::size_t>(p) * 13) % order.size();
      std::atomic<std::size_t> next{0};
      std::vector<std::thread> downloads;
      for (int d = 0; d < o.parallel; ++d)
        downloads.emplace_back([&] {
          for (std::size_t i = next++; i < order.size(); i = next++) {
            if (Clock::now() > give_up) {
              ++skipped;
              continue;
            }
            const File& f = files[order[i]];
            const Answer a = get(station.port, client_folder + "/" + f.name, f.size, player_address(p));
            bytes += a.body;
            if (!a.ok) ++failed;
            std::lock_guard<std::mutex> lock(results_mutex);
            (f.size >= (1u << 20) ? large_answers : small_answers).seconds.push_back(a.seconds);
          }
        });
      for (auto& t : downloads) t.join();
    });
  for (auto& t : players) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds(station.pid) - cpu_before;
  const std::string peak = status_value(station.pid, "VmHWM");
  const std::string threads = status_value(station.pid, "Threads");

  slow_stop = true;
  for (auto& t : slow) t.join();
  const int readers_dropped = readers ? readers->dropped() : 0;
  readers.reset();
  // A request is logged after its answer went out: let the last lines come.
  for (long seen = -1; seen != station.lines && Clock::now() - start < std::chrono::seconds(o.seconds + 5);) {
    seen = station.lines;
    std::this_thread::sleep_for(200ms);
  }
  ::kill(station.pid, SIGTERM);
  ::waitpid(station.pid, nullptr, 0);
  station.drain.join();
  fs::remove_all(work);

  const std::size_t requests =
      manifest_answers.seconds.size() + small_answers.seconds.size() + large_answers.seconds.size();
  std::printf(
      "morvane-station-load: %d players x %d parallel downloads, build of %zu files (%.1f MiB: %d of 4-64 "
      "KiB, "
      "%d of %d MiB), %d slow connections\n",
      o.players, o.parallel, files.size(), build_bytes / 1048576.0, o.small, o.large, o.large_mib, o.slow);
  if (o.slow_readers > 0)
    std::printf(
        "  %d slow readers of %s from %d address(es), %d of them with an answer begun: a manifest request "
        "from "
        "another address %s in %.1f ms (goal: under 1 s); %d slow readers dropped by the station during the "
        "run\n",
        o.slow_readers, largest.name.c_str(), o.slow_reader_addresses, readers_holding,
        manifest_among_readers.ok ? "answered" : "FAILED", manifest_among_readers.seconds * 1000,
        readers_dropped);
  std::printf(
      "  %zu requests in %.2f s: %.0f requests/s, %.0f MiB/s; failed %ld, not started (time limit) %ld%s\n",
      requests, elapsed, requests / elapsed, bytes / 1048576.0 / elapsed, failed.load(), skipped.load(),
      warm ? "" : "; the first manifest failed");
  manifest_answers.report("manifest");
  small_answers.report("small");
  large_answers.report("large");
  std::printf(
      "  station: %.2f CPU s (%.0f%% of one core), peak RSS %s, threads at the end %s, log lines %ld\n", cpu,
      100 * cpu / elapsed, peak.c_str(), threads.c_str(), station.lines.load());
  const bool readers_ok = o.slow_readers == 0 || manifest_among_readers.ok;
  return failed == 0 && warm && readers_ok ? 0 : 1;
}
