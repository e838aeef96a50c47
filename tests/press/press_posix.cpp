// Usage: morvane_press STATION GAME_ROOT

#include "tests/press/press.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return morvane::testing_support::press(argv[1], argv[2]);
}
