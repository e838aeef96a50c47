#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/long_path_win32.h"
#include "base/make_folders.h"
#include "base/text_win32.h"
#include "tests/temp_dir.h"

namespace morvane {
namespace {

using testing_support::TempDir;

std::wstring current_folder() {
  std::wstring out(GetCurrentDirectoryW(0, nullptr), L'\0');
  out.resize(GetCurrentDirectoryW(static_cast<DWORD>(out.size()), out.data()));
  return out;
}

TEST(LongPath, DrivePathsSharePathsAndPrefixedPaths) {
  const std::wstring deep = L"C:\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\" +
                            std::wstring(100, L'c') + L".pak";
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"C:\\game\\a.pak", L"\\\\?\\C:\\game\\a.pak"},
      {L"C:/game/sub/a.pak", L"\\\\?\\C:\\game\\sub\\a.pak"},
      {L"C:\\game/sub\\\\a.pak", L"\\\\?\\C:\\game\\sub\\a.pak"},
      {L"C:\\game\\.\\sub\\..\\a.pak", L"\\\\?\\C:\\game\\a.pak"},
      {L"C:/game/./sub/../../../a.pak", L"\\\\?\\C:\\a.pak"},
      {L"C:\\game\\sub\\", L"\\\\?\\C:\\game\\sub\\"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:\\\u6e38\u620f\\\u4e2d\u6587 1.pak", L"\\\\?\\C:\\\u6e38\u620f\\\u4e2d\u6587 1.pak"},
      {deep, L"\\\\?\\" + deep},
      {deep + L"\\..\\d.pak", L"\\\\?\\" + deep.substr(0, deep.rfind(L'\\')) + L"\\d.pak"},
      {L"\\\\server\\share\\dir\\a.pak", L"\\\\?\\UNC\\server\\share\\dir\\a.pak"},
      {L"//server/share/dir/./sub/../a.pak", L"\\\\?\\UNC\\server\\share\\dir\\a.pak"},
      {L"\\\\server\\share\\dir\\..\\..\\a.pak", L"\\\\?\\UNC\\server\\share\\a.pak"},
      {L"\\\\?\\C:\\game\\..\\a.pak", L"\\\\?\\C:\\game\\..\\a.pak"},
      {L"\\\\?\\C:/game", L"\\\\?\\C:/game"},
      {L"\\\\?\\UNC\\server\\share\\a.pak", L"\\\\?\\UNC\\server\\share\\a.pak"},
      {L"\\??\\C:\\game\\a.pak", L"\\??\\C:\\game\\a.pak"},
      {L"\\\\.\\C:\\game\\.\\a.pak", L"\\\\.\\C:\\game\\a.pak"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(long_path(c.path), c.expected) << narrow(c.path);
}

TEST(LongPath, RelativePathsBecomeAbsoluteFirst) {
  const std::wstring here = current_folder();
  ASSERT_TRUE(here.size() >= 3 && here[1] == L':' && here[2] == L'\\') << narrow(here);
  const std::wstring above = here.size() == 3 ? here : here.substr(0, here.rfind(L'\\'));
  const std::wstring above_slash = above.back() == L'\\' ? above : above + L"\\";
  const std::wstring here_slash = here.back() == L'\\' ? here : here + L"\\";
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"a.pak", L"\\\\?\\" + here_slash + L"a.pak"},
      {L"sub/x/../a.pak", L"\\\\?\\" + here_slash + L"sub\\a.pak"},
      {L".\\sub\\.\\a.pak", L"\\\\?\\" + here_slash + L"sub\\a.pak"},
      {L"..\\a.pak", L"\\\\?\\" + above_slash + L"a.pak"},
      {L"\\rooted\\a.pak", L"\\\\?\\" + here.substr(0, 2) + L"\\rooted\\a.pak"},
      {L"/rooted/./a.pak", L"\\\\?\\" + here.substr(0, 2) + L"\\rooted\\a.pak"},
  };
  for (const auto& c : cases) EXPECT_EQ(long_path(c.path), c.expected) << narrow(c.path);
}

// Where a process may have such a current folder (under Wine; on Windows only
// with the long-path setting on), the full path outgrows the text and
// MAX_PATH together.
TEST(LongPath, RelativeToACurrentFolderPastMaxPath) {
  TempDir dir;
  std::filesystem::path deep = dir.path();
  while (deep.native().size() < 400) deep /= std::wstring(50, L'd');
  make_folders(deep);
  const std::wstring before = current_folder();
  if (!SetCurrentDirectoryW(deep.c_str())) GTEST_SKIP() << "no current folder of 400 characters here";
  const std::wstring got = long_path(L"sub\\a.pak");
  SetCurrentDirectoryW(before.c_str());
  EXPECT_EQ(got, L"\\\\?\\" + deep.native() + L"\\sub\\a.pak");
}

TEST(PlainPath, DropsTheExtendedPrefixOfDriveAndSharePathsOnly) {
  struct Case {
    std::wstring path;
    std::wstring expected;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\game\\a.pak", L"C:\\game\\a.pak"},
      {L"\\\\?\\UNC\\server\\share\\a.pak", L"\\\\server\\share\\a.pak"},
      {L"C:\\game\\a.pak", L"C:\\game\\a.pak"},
      {L"\\\\server\\share\\a.pak", L"\\\\server\\share\\a.pak"},
      {L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\a.pak",
       L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\a.pak"},
      {L"\\\\.\\C:\\a.pak", L"\\\\.\\C:\\a.pak"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_path(c.path), c.expected) << narrow(c.path);
}

}  // namespace
}  // namespace morvane
