#include "tools/station/station_cli.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/error.h"
#include "base/text.h"
#include "tools/station/published_build.h"
#include "tools/station/station_server.h"

namespace morvane {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  morvane-station serve --dir DIR [--bind ADDR] [--port PORT] [--launch-exe PATH] [--cache FILE]\n"
    "      serve the build in DIR to the updater at http://ADDR:PORT/web/game_client/\n"
    "      (default 127.0.0.1:9000; --bind 0.0.0.0 for other machines)\n"
    "  morvane-station manifest --dir DIR [--launch-exe PATH] [--cache FILE]\n"
    "      write the manifest.json of the build in DIR to standard output\n"
    "options:\n"
    "  --launch-exe PATH  the game executable, relative to DIR, for players who leave it unset\n"
    "  --cache FILE       digest cache (default: a file under $XDG_CACHE_HOME or ~/.cache/morvane-station)\n";

class UsageError : public Error {
 public:
  using Error::Error;
};

struct Command {
  std::string name;
  std::map<std::string, std::string> options;  // without the leading "--"

  std::string get(const std::string& key, const std::string& fallback = "") const {
    const auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
  }
};

Command parse(const std::vector<std::string>& args) {
  Command cmd;
  cmd.name = args.front();
  if (cmd.name != "serve" && cmd.name != "manifest") throw UsageError("unknown command '" + cmd.name + "'");
  std::vector<std::string> allowed = {"dir", "launch-exe", "cache"};
  if (cmd.name == "serve") allowed.insert(allowed.end(), {"bind", "port"});
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.rfind("--", 0) != 0) throw UsageError("unexpected argument '" + arg + "'");
    std::string key = arg.substr(2);
    std::optional<std::string> value;
    if (const auto eq = key.find('='); eq != std::string::npos) {
      value = key.substr(eq + 1);
      key.resize(eq);
    }
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      throw UsageError("unknown option '--" + key + "' for " + cmd.name);
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError("option '--" + key + "' needs a value");
      value = args[++i];
    }
    cmd.options[key] = *value;
  }
  if (cmd.get("dir").empty()) throw UsageError("--dir is required");
  // It goes into the manifest, which is UTF-8 JSON.
  if (!is_valid_utf8(cmd.get("launch-exe"))) throw UsageError("--launch-exe is not valid UTF-8");
  return cmd;
}

int parse_port(const std::string& text) {
  int port = 0;
  const bool digits = !text.empty() && text.size() <= 5 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) port = std::stoi(text);
  if (!digits || port > 65535)
    throw UsageError("--port must be a number from 0 to 65535, not '" + text + "'");
  return port;
}

PublishedBuild::Manifest first_manifest(PublishedBuild& build, const Command& cmd, std::ostream& err) {
  auto manifest = build.manifest();
  for (const auto& s : manifest.skipped)
    err << "morvane-station: not published (a link leading out of the folder or to a folder, or not a "
           "regular "
           "file): "
        << s << "\n";
  const std::string launch = replace_all(cmd.get("launch-exe"), "\\", "/");
  if (!launch.empty()) {
    const auto& files = manifest.document["files"];
    const bool found =
        std::any_of(files.begin(), files.end(), [&](const auto& f) { return f["path"] == launch; });
    if (!found)
      err << "morvane-station: warning: --launch-exe '" << launch << "' is not a file of the build\n";
  }
  err << "morvane-station: " << manifest.files << " files, version " << manifest.version_token
      << ", digests reused " << manifest.reused << ", computed " << manifest.recomputed << "\n";
  return manifest;
}

int run(const Command& cmd, std::ostream& out, std::ostream& err) {
  const int port = cmd.name == "serve" ? parse_port(cmd.get("port", "9000")) : 0;
  PublishedBuild::Options options;
  options.dir = path_from_utf8(cmd.get("dir"));
  options.cache_file = path_from_utf8(cmd.get("cache"));
  options.launch_exe = cmd.get("launch-exe");
  options.warn = [&err](const std::string& text) { err << "morvane-station: warning: " << text << "\n"; };
  PublishedBuild build(std::move(options));

  const auto manifest = first_manifest(build, cmd, err);
  if (cmd.name == "manifest") {
    out << manifest.document.dump(2) << "\n" << std::flush;
    return out ? 0 : 1;
  }

  StationServer server(build, err);
  const std::string host = cmd.get("bind", "127.0.0.1");
  server.bind(host, port);
  err << "morvane-station: serving " << path_to_utf8(build.root()) << " at http://" << host << ":"
      << server.port() << "/web/game_client/ (digest cache " << path_to_utf8(build.cache_file()) << ")\n"
      << std::flush;
  server.serve();
  return 0;
}

}  // namespace

int station_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 2 : 0;
  }
  try {
    return run(parse(args), out, err);
  } catch (const UsageError& e) {
    err << "morvane-station: " << e.message() << "\n" << kUsage;
    return 2;
  } catch (const Error& e) {
    err << "morvane-station: " << e.message() << "\n";
    return 1;
  }
}

}  // namespace morvane
