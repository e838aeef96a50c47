// The game a benchmark run starts: it exits at once, so that only the
// updater is timed.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
