#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace morvane {

// The morvane-station command line (arguments after the program name):
//   serve --dir DIR [--bind ADDR] [--port PORT] [--launch-exe PATH] [--cache FILE] [--sign-key FILE]
//         [--blocks [--blocks-min-size BYTES]] [--workers-per-client N] [--expires-in DURATION]
//   manifest --dir DIR [--launch-exe PATH] [--cache FILE]
//            [--out PATH [--sign-key FILE] [--blocks [--blocks-min-size BYTES]] [--expires-in DURATION]]
//   keygen --out DIR [--force]
// The manifest goes to `out` (or to PATH, its signature to PATH.sig and the
// block lists to PATH's folder);
// messages, warnings and the request log to `err`. Returns the exit status: 0, 1 on failure, 2 on a usage
// error. `serve` returns only on failure.
int station_main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace morvane
