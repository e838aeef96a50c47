// The settings file as the program finds it at start-up: any bytes. Only
// Error may come out; the file is never rewritten, whether it loads or not,
// except that one left empty or zero-filled gets the defaults; what loads is
// saved so that it loads back the same.
#include <chrono>
#include <filesystem>

#include "app/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  namespace fs = std::filesystem;
  static const testing_support::TempDir folder;
  const std::string_view bytes = fuzz::as_text(data, size);

  const fs::path file = folder.write(kSettingsFileName, bytes);
  // Written "long ago", so that a rewrite with the same bytes shows too.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, stamp);

  fuzz::expect_only_errors("load_or_create_settings", [&] {
    const Settings loaded = load_or_create_settings(file).with_defaults();

    const fs::path copy = folder.path() / "saved.json";
    save_settings(copy, loaded);
    const LoadedSettings again = load_or_create_settings(copy);
    if (again.station != loaded.station || again.launch_exe != loaded.launch_exe)
      fuzz::fail("saved settings do not load back the same", fuzz::read_bytes(copy));
  });

  const bool blank = bytes.find_first_not_of('\0') == std::string_view::npos;
  if (blank) {
    if (fuzz::read_bytes(file) != format_settings({default_station(), kDefaultLaunchExe}, settings_eol()))
      fuzz::fail("an empty settings file did not get the defaults", fuzz::read_bytes(file));
  } else if (fuzz::read_bytes(file) != bytes || fs::last_write_time(file) != stamp) {
    fuzz::fail("the settings file was rewritten");
  }
  return 0;
}
