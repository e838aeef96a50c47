#include <iostream>
#include <string>
#include <vector>

#include "tools/station/station_cli.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "base/text_win32.h"

// Wide arguments: a narrow argv loses non-ASCII folder names on Windows.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // the manifest's bytes exactly, no CR added
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morvane::narrow(argv[i]));
  return morvane::station_main(args, std::cout, std::cerr);
}
#else
int main(int argc, char** argv) {
  return morvane::station_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
#endif
