#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

inline constexpr const char* kSettingsFileName = "updater_config.json";
inline constexpr const char* kDefaultLaunchExe = "MyProject.exe";

// The station address built into the program (a build setting).
std::string default_station();

// The two texts the player can edit, as they are saved.
struct Settings {
  std::string station;  // saved under the key "server_base"
  std::string launch_exe;
};

// The settings as read: a key that is absent stays empty so that the window
// can put its default in, a key present with any value gives its text form.
struct LoadedSettings {
  std::optional<std::string> station;
  std::optional<std::string> launch_exe;

  // The texts the two fields start with.
  Settings with_defaults() const;
};

std::filesystem::path settings_path();

// Reads the settings file, or writes the defaults when there is none. A file
// that exists but cannot be used is reported, never rewritten.
LoadedSettings load_or_create_settings();
LoadedSettings load_or_create_settings(const std::filesystem::path& file);

void save_settings(const Settings& settings);
void save_settings(const std::filesystem::path& file, const Settings& settings);

// What a press of the button saves: both texts trimmed, the launch path with
// "/" separators.
Settings settings_from_fields(std::string_view station, std::string_view launch_text);

// The file's bytes: four lines with `eol` breaks, no break after the last.
std::string format_settings(const Settings& settings, std::string_view eol);

// The platform's line break for the settings file.
std::string_view settings_eol();

}  // namespace morvane
