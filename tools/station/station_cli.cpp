#include "tools/station/station_cli.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "base/error.h"
#include "base/resolve.h"
#include "base/text.h"
#include "station/protocol.h"
#include "tools/station/manifest_document.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/published_build.h"
#include "tools/station/quoted.h"
#include "tools/station/sequence_file.h"
#include "tools/station/station_server.h"
#include "tools/station/written_file.h"

namespace morvane {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  morvane-station serve --dir DIR [--bind ADDR] [--port PORT] [--launch-exe PATH] [--cache FILE]\n"
    "                        [--sign-key FILE] [--blocks [--blocks-min-size BYTES]]\n"
    "                        [--packs [--pack-size BYTES] [--pack-max-file BYTES] [--compress]]\n"
    "                        [--workers-per-client N] [--expires-in DURATION]\n"
    "      serve the build in DIR to the updater at http://ADDR:PORT/web/game_client/\n"
    "      (default 127.0.0.1:9000; --bind 0.0.0.0 for other machines)\n"
    "  morvane-station manifest --dir DIR [--launch-exe PATH] [--cache FILE] [--out PATH [--sign-key FILE]\n"
    "                           [--blocks [--blocks-min-size BYTES]]\n"
    "                           [--packs [--pack-size BYTES] [--pack-max-file BYTES] [--compress]]\n"
    "                           [--expires-in DURATION]]\n"
    "      write the manifest.json of the build in DIR to standard output, or to PATH\n"
    "      (and its signature to PATH.sig, the block lists and packs in PATH's folder)\n"
    "  morvane-station keygen --out DIR [--force]\n"
    "      make a manifest signing key pair: DIR/manifest-signing.key (private) and\n"
    "      DIR/manifest-signing.pub (public, for -DMORVANE_MANIFEST_PUBLIC_KEY)\n"
    "options:\n"
    "  --launch-exe PATH  the game executable, relative to DIR, for players who leave it unset\n"
    "  --cache FILE       digest cache (default: a file under $XDG_CACHE_HOME or ~/.cache/morvane-station)\n"
    "  --sign-key FILE    sign the manifest with this private key (keep it outside DIR); a signed\n"
    "                     manifest holds a sequence that only grows (kept in FILE.sequence) and\n"
    "                     each file's SHA-256\n"
    "  --expires-in DURATION\n"
    "                     with --sign-key: updaters refuse the manifest once this much time has\n"
    "                     passed since it was signed (a whole number and s, m, h or d, e.g. 30d);\n"
    "                     serve signs afresh when half of it is left\n"
    "  --blocks           publish block lists of large files, so that updaters fetch only the\n"
    "                     blocks that changed; each at its file's path followed by .blocks\n"
    "  --blocks-min-size BYTES  the least size of a file with a block list (default 16777216)\n"
    "  --packs            publish the small files in packs as well, below morvane-packs/, so that\n"
    "                     updaters fetch many files in one request; the files stay published alone\n"
    "  --pack-size BYTES  about how large a pack is (default 67108864)\n"
    "  --pack-max-file BYTES  files of this size or more stay out of packs (default: the\n"
    "                     --blocks-min-size, 16777216 unless given)\n"
    "  --compress         store a file in its pack deflated (zlib) when that saves a tenth of it\n"
    "  --workers-per-client N\n"
    "                     workers the requests of one address (IPv6: one /64) may hold at once\n"
    "                     (default 16, at most 64; behind a reverse proxy, where every request\n"
    "                     comes from the proxy's address, give 64)\n"
    "  --force            replace an existing key pair\n";

constexpr const char* kPrivateKeyName = "manifest-signing.key";
constexpr const char* kPublicKeyName = "manifest-signing.pub";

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

// A whole number of seconds, minutes, hours or days, up to ten years.
std::int64_t parse_duration(const std::string& text) {
  constexpr std::int64_t kMost = 3650ll * 86400;
  const char unit = text.empty() ? '\0' : text.back();
  const std::int64_t scale = unit == 's'   ? 1
                             : unit == 'm' ? 60
                             : unit == 'h' ? 3600
                             : unit == 'd' ? 86400
                                           : 0;
  const std::string digits = text.substr(0, text.empty() ? 0 : text.size() - 1);
  const bool whole = scale != 0 && !digits.empty() && digits.size() <= 9 &&
                     std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  const std::int64_t seconds = whole ? std::stoll(digits) * scale : 0;
  if (seconds < 1 || seconds > kMost)
    throw UsageError(
        "--expires-in must be a whole number followed by s, m, h or d (e.g. 30d), from 1s to "
        "3650d, not '" +
        text + "'");
  return seconds;
}

Command parse(const std::vector<std::string>& args) {
  Command cmd;
  cmd.name = args.front();
  std::vector<std::string> allowed;
  std::vector<std::string> flags;
  if (cmd.name == "serve") {
    allowed = {"dir",
               "launch-exe",
               "cache",
               "sign-key",
               "bind",
               "port",
               "blocks",
               "blocks-min-size",
               "packs",
               "pack-size",
               "pack-max-file",
               "compress",
               "workers-per-client",
               "expires-in"};
    flags = {"blocks", "packs", "compress"};
  } else if (cmd.name == "manifest") {
    allowed = {"dir",   "launch-exe", "cache",         "sign-key", "out",       "blocks", "blocks-min-size",
               "packs", "pack-size",  "pack-max-file", "compress", "expires-in"};
    flags = {"blocks", "packs", "compress"};
  } else if (cmd.name == "keygen") {
    allowed = {"out", "force"};
    flags = {"force"};
  } else {
    throw UsageError("unknown command '" + cmd.name + "'");
  }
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
    const bool flag = std::find(flags.begin(), flags.end(), key) != flags.end();
    if (flag && value) throw UsageError("option '--" + key + "' takes no value");
    if (flag) value = "yes";
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError("option '--" + key + "' needs a value");
      value = args[++i];
    }
    cmd.options[key] = *value;
  }
  if (cmd.name == "keygen") {
    if (cmd.get("out").empty()) throw UsageError("--out is required");
    return cmd;
  }
  if (cmd.get("dir").empty()) throw UsageError("--dir is required");
  // Static hosting needs the signature as a file beside the manifest.
  if (cmd.name == "manifest" && cmd.options.count("sign-key") && cmd.get("out").empty())
    throw UsageError("--sign-key needs --out: the signature is written to PATH.sig");
  // Only a signature keeps the expiry from being changed on the way, and
  // only a build with a public key checks it.
  if (cmd.options.count("expires-in") && !cmd.options.count("sign-key"))
    throw UsageError("--expires-in needs --sign-key: only a signed manifest's expiry is checked");
  if (cmd.options.count("expires-in")) parse_duration(cmd.get("expires-in"));
  if (cmd.options.count("blocks-min-size") && !cmd.options.count("blocks"))
    throw UsageError("--blocks-min-size needs --blocks");
  // The lists go beside the manifest file.
  if (cmd.name == "manifest" && cmd.options.count("blocks") && cmd.get("out").empty())
    throw UsageError("--blocks needs --out: the block lists are written to PATH's folder");
  for (const char* option : {"pack-size", "pack-max-file", "compress"})
    if (cmd.options.count(option) && !cmd.options.count("packs"))
      throw UsageError("--" + std::string(option) + " needs --packs");
  if (cmd.name == "manifest" && cmd.options.count("packs") && cmd.get("out").empty())
    throw UsageError("--packs needs --out: the packs are written to PATH's folder");
  // It goes into the manifest, which is UTF-8 JSON.
  if (!is_valid_utf8(cmd.get("launch-exe"))) throw UsageError("--launch-exe is not valid UTF-8");
  return cmd;
}

std::size_t parse_number(const std::string& option, const std::string& text, std::size_t least,
                         std::size_t most) {
  std::size_t n = 0;
  const bool digits = !text.empty() && text.size() <= 5 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) n = std::stoul(text);
  if (!digits || n < least || n > most)
    throw UsageError("--" + option + " must be a number from " + std::to_string(least) + " to " +
                     std::to_string(most) + ", not '" + text + "'");
  return n;
}

ConnectionLimits serve_limits(const Command& cmd) {
  ConnectionLimits limits;
  if (cmd.options.count("workers-per-client"))
    limits.workers_per_client =
        parse_number("workers-per-client", cmd.get("workers-per-client"), 1, limits.workers);
  return limits;
}

std::uint64_t parse_size(const std::string& option, const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 18 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) throw UsageError("--" + option + " must be a number of bytes, not '" + text + "'");
  return std::stoull(text);
}

// What signing adds to each manifest: a sequence kept beside the key, an
// expiry when asked for.
std::optional<PublishedBuild::Options::Signing> signing_of(const Command& cmd) {
  if (!cmd.options.count("sign-key")) return std::nullopt;
  PublishedBuild::Options::Signing signing;
  auto sequence = std::make_shared<SequenceFile>(SequenceFile::beside(path_from_utf8(cmd.get("sign-key"))));
  signing.next_sequence = [sequence](std::int64_t now) { return sequence->next(now); };
  if (cmd.options.count("expires-in")) signing.expires_in = parse_duration(cmd.get("expires-in"));
  return signing;
}

PublishedBuild::Publication first_manifest(PublishedBuild& build, const Command& cmd, std::ostream& err) {
  auto manifest = build.manifest();
  for (const auto& s : manifest.skipped)
    err << "morvane-station: not published (a link leading out of the folder or to a folder, or not a "
           "regular "
           "file): "
        << s << "\n";
  const std::string launch = replace_all(cmd.get("launch-exe"), "\\", "/");
  if (!launch.empty()) {
    const auto& files = manifest.document[manifest_key::kFiles];
    const bool found = std::any_of(files.begin(), files.end(),
                                   [&](const auto& f) { return f[manifest_key::kPath] == launch; });
    if (!found)
      err << "morvane-station: warning: --launch-exe '" << launch << "' is not a file of the build\n";
  }
  err << "morvane-station: " << manifest.files << " files, version " << manifest.version_token
      << ", digests reused " << manifest.reused << ", computed " << manifest.recomputed;
  if (cmd.options.count("blocks")) err << ", block lists " << manifest.block_lists.size();
  if (manifest.packs) {
    std::uint64_t bytes = 0;
    std::size_t deflated = 0;
    for (const auto& p : manifest.packs->packs) bytes += p.size;
    for (const auto& [path, place] : manifest.packs->places) deflated += place.deflated;
    err << ", packs " << manifest.packs->packs.size() << " (" << bytes << " bytes, "
        << manifest.packs->places.size() << " files";
    if (cmd.options.count("compress")) err << ", " << deflated << " deflated";
    err << ")";
  }
  err << "\n";
  return manifest;
}

int keygen(const Command& cmd, std::ostream& err) {
  const std::filesystem::path dir = path_from_utf8(cmd.get("out"));
  const std::filesystem::path private_key = dir / kPrivateKeyName;
  const std::filesystem::path public_key = dir / kPublicKeyName;
  const bool replace = cmd.options.count("force") != 0;
  // Both are checked before either is written, so a refusal leaves no new
  // half of a pair behind.
  for (const auto& file : {private_key, public_key}) {
    std::error_code ec;
    if (!replace && std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
      throw Error(quoted(file) +
                  " exists already; --force replaces the key pair (updaters built with the old public key "
                  "then refuse every manifest the new key signs)");
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("cannot make the folder " + quoted(dir) + ": " + ec.message());
  const SigningKeyPair pair = generate_signing_key();
  write_file_whole(private_key, pair.private_pem, 0600, replace);
  write_file_whole(public_key, pair.public_pem, 0644, replace);
  err << "morvane-station: wrote the private key " << quoted(private_key)
      << " (keep it secret, outside every published folder)\n"
      << "morvane-station: wrote the public key " << quoted(public_key)
      << " (build the updater with -DMORVANE_MANIFEST_PUBLIC_KEY=<this file>)\n";
  return 0;
}

// The maker's signing key, refused when it lies inside the build folder:
// the station (or the static host) would hand it to anyone who asks.
std::optional<ManifestSigner> load_signer(const Command& cmd, const PublishedBuild& build) {
  if (!cmd.options.count("sign-key")) return std::nullopt;
  const std::filesystem::path file = path_from_utf8(cmd.get("sign-key"));
  if (path_is_within(resolve_path(file), build.root(), false))
    throw Error("the signing key " + quoted(file) + " lies inside the build folder " + quoted(build.root()) +
                ", which is published; move it out");
  return ManifestSigner::load(file);
}

// The folder of the manifest file, where what it names is written.
// Refused when it lies inside the build: what is written there would become
// files of the next build.
std::filesystem::path output_folder(const std::filesystem::path& manifest_file, const PublishedBuild& build,
                                    const std::string& what) {
  const std::filesystem::path folder = resolve_path(std::filesystem::absolute(manifest_file).parent_path());
  if (path_is_within(folder, build.root(), true))
    throw Error("the " + what + " would be written into " + quoted(folder) + ", inside the build folder " +
                quoted(build.root()) + "; write the manifest (--out) outside it");
  return folder;
}

// Each list at its path below the manifest's folder.
void write_block_lists(const BlockLists& lists, const std::filesystem::path& manifest_file,
                       const PublishedBuild& build) {
  const std::filesystem::path folder = output_folder(manifest_file, build, "block lists");
  for (const auto& [path, list] : lists) {
    const std::filesystem::path target = folder / path_from_utf8(list->path);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) throw Error("cannot make the folder " + quoted(target.parent_path()) + ": " + ec.message());
    write_file_whole(target, list->bytes, 0644, true);
  }
}

std::optional<PublishedBuild::Options::Packs> pack_options(const Command& cmd) {
  if (!cmd.options.count("packs")) return std::nullopt;
  PublishedBuild::Options::Packs packs;
  for (const char* option : {"pack-size", "pack-max-file"}) {
    if (cmd.options.count(option) && parse_size(option, cmd.get(option)) == 0)
      throw UsageError("--" + std::string(option) + " must be at least 1");
  }
  if (cmd.options.count("pack-size")) packs.pack_size = parse_size("pack-size", cmd.get("pack-size"));
  if (cmd.options.count("pack-max-file"))
    packs.max_file = parse_size("pack-max-file", cmd.get("pack-max-file"));
  else if (cmd.options.count("blocks-min-size"))
    packs.max_file = parse_size("blocks-min-size", cmd.get("blocks-min-size"));
  packs.compress = cmd.options.count("compress") != 0;
  return packs;
}

int run(const Command& cmd, std::ostream& out, std::ostream& err) {
  if (cmd.name == "keygen") return keygen(cmd, err);
  const int port =
      cmd.name == "serve" ? static_cast<int>(parse_number("port", cmd.get("port", "9000"), 0, 65535)) : 0;
  const ConnectionLimits limits = serve_limits(cmd);
  PublishedBuild::Options options;
  options.dir = path_from_utf8(cmd.get("dir"));
  options.cache_file = path_from_utf8(cmd.get("cache"));
  options.launch_exe = cmd.get("launch-exe");
  options.warn = [&err](const std::string& text) { err << "morvane-station: warning: " << text << "\n"; };
  if (cmd.options.count("blocks"))
    options.blocks_min_size = cmd.options.count("blocks-min-size")
                                  ? parse_size("blocks-min-size", cmd.get("blocks-min-size"))
                                  : kDefaultBlocksMinSize;
  options.packs = pack_options(cmd);
  const std::filesystem::path file = path_from_utf8(cmd.get("out"));
  if (options.packs && cmd.name == "manifest")
    options.packs->folder = resolve_path(std::filesystem::absolute(file).parent_path()) /
                            path_from_utf8(std::string(kPackFolder));
  options.signing = signing_of(cmd);
  PublishedBuild build(std::move(options));
  std::optional<ManifestSigner> signer = load_signer(cmd, build);
  // Written while the manifest is made.
  if (cmd.name == "manifest" && cmd.options.count("packs")) output_folder(file, build, "packs");

  const auto manifest = first_manifest(build, cmd, err);
  if (cmd.name == "manifest") {
    const std::string text = manifest_text(manifest.document);
    if (cmd.get("out").empty()) {
      out << text << std::flush;
      return out ? 0 : 1;
    }
    const std::filesystem::path signature_file = file.string() + std::string(kSignatureSuffix);
    // The manifest first: between the two, a player meets a new manifest
    // with the old signature, which the updater fetches again.
    const std::string signature = signer ? signer->sign(text) : "";
    // The lists before the manifest that names them, as the packs are.
    if (cmd.options.count("blocks")) write_block_lists(manifest.block_lists, file, build);
    write_file_whole(file, text, 0644, true);
    if (signer) write_file_whole(signature_file, signature, 0644, true);
    return 0;
  }

  StationServer server(build, err, limits);
  if (signer) server.sign_manifests(std::move(*signer));
  const std::string host = cmd.get("bind", "127.0.0.1");
  server.bind(host, port);
  err << "morvane-station: serving " << path_to_utf8(build.root()) << " at http://" << host << ":"
      << server.port() << "/web/game_client/ (digest cache " << path_to_utf8(build.cache_file())
      << (server.signs_manifests() ? "; manifests signed" : "") << ")\n"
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
