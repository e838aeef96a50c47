#include <iostream>
#include <string>
#include <vector>

#include "tools/station/station_cli.h"

int main(int argc, char** argv) {
  return morvane::station_main(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
