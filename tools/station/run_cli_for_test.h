#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/station/station_cli.h"

namespace morvane::testing_support {

// What one command of the station tool printed and returned.
struct CliResult {
  int status;
  std::string out;
  std::string err;
};

inline CliResult run_cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = station_main(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace morvane::testing_support
