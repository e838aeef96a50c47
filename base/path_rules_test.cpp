#include "base/path_rules.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(UnsafeOnWindows, DevicesStreamsDrivesAndAliasingNames) {
  struct Case {
    const char* path;
    bool unsafe;
  };
  const Case cases[] = {
      {"Content/Paks/pak0.pak", false},
      {"Binaries\\Win64\\Game.exe", false},
      {"a/../b.txt", false},
      {"./b.txt", false},
      {"console.log", false},
      {"COM10", false},
      {"LPT", false},
      {"nul_file.txt", false},
      {"CON", true},
      {"con.txt", true},
      {"dir/Nul.tar.gz", true},
      {"AUX", true},
      {"prn.", true},
      {"COM1", true},
      {"lpt9.dat", true},
      {"com0", true},
      {"COM\xC2\xB9", true},
      {"CONIN$", true},
      {"conout$.x", true},
      {"CON .txt", true},
      {"a\\aux\\b", true},
      {"C:/Windows/win.ini", true},
      {"C:x", true},
      {"pak0.pak:hidden", true},
      {"game.exe::$DATA", true},
      {"MorvaneUpdater.exe.", true},
      {"name ", true},
      {"dir./x", true},
      {"dir /x", true},
      {"...", true},
  };
  for (const auto& c : cases) EXPECT_EQ(unsafe_on_windows(c.path), c.unsafe) << c.path;
}

}  // namespace
}  // namespace morvane
