#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "tools/station/connection_loop.h"
#include "tools/station/manifest_signer.h"
#include "tools/station/published_build.h"

namespace morvane {

// The station's HTTP side: the manifest at /web/game_client/manifest.json
// (and its signature at manifest.json.sig beside it, when signing) and every
// file of the build below /web/game_client/, streamed; 404 for anything
// else. The build's block lists, when it publishes them, are served at
// their paths like its files. One line per request goes to `log`, and one
// per connection ended for a request head too slow or too long, or for an
// answer taken too slowly.
class StationServer {
 public:
  StationServer(PublishedBuild& build, std::ostream& log, const ConnectionLimits& limits = {});
  ~StationServer();
  StationServer(const StationServer&) = delete;
  StationServer& operator=(const StationServer&) = delete;

  // From now on manifest.json.sig answers the signature of the manifest
  // last served (of a new one when none was), so that a player who asks for
  // both gets a pair that belongs together unless another player's request
  // met a new build in between. Call before serve().
  void sign_manifests(ManifestSigner signer);
  bool signs_manifests() const;

  // Takes the address; port 0 picks a free one. Throws Error when it cannot.
  void bind(const std::string& host, int port);
  int port() const;

  // Answers requests until stop(); blocks.
  void serve();
  // Ends serve() after the requests in progress; callable from any thread,
  // also before serve() has begun.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane
