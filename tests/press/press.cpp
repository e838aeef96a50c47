#include "tests/press/press.h"

#include <cstdio>

#include "base/error.h"
#include "run/run_update.h"

namespace morvane::testing_support {
namespace {

// The test reads the folder, not the log; an empty launch field leaves the
// choice of the game to the run.
class QuietHost : public RunHost {
 public:
  void log(const std::string&) override {}
  void set_progress(double, const std::string&) override {}
  std::string launch_text() override { return ""; }
};

}  // namespace

int press(const std::string& station, const std::filesystem::path& game_root) {
  RunOptions options;
  options.station = station;
  options.game_root = game_root;
  QuietHost host;
  try {
    run_update(host, options);
    return 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
}

}  // namespace morvane::testing_support
