#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

// Wide arguments: a narrow argv loses non-ASCII text on Windows.
int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
#else
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
#endif
