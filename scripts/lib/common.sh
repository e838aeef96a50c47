# Shared by the scripts: package installation, builds, Wine and Xvfb.
# Sourced, not run. Expects to be called from the repository root.

MORVANE_ROOT=$(pwd)

log() { printf '\033[1m== %s\033[0m\n' "$*" >&2; }

# Installs the Debian packages among "$@" that are missing (apt-get update
# once per script run, and only when something is missing).
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]} (run as root to install them)" >&2
    return 1
  fi
  log "installing ${missing[*]}"
  if [ -z "${MORVANE_APT_UPDATED:-}" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    MORVANE_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config python3 googletest libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev openssl ca-certificates nlohmann-json3-dev libcpp-httplib-dev
  zlib1g-dev)
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb xauth
  fonts-wqy-microhei x11-utils libz-mingw-w64-dev)
DEMO_PACKAGES=(curl imagemagick x11-apps)
SCREENSHOT_PACKAGES=(imagemagick x11-apps)
BENCH_PACKAGES=(nginx hyperfine aria2 curl strace time openssl python3 zsync)
FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev llvm-14)

# configure_build DIR [cmake args...]
configure_build() {
  local dir=$1
  shift
  cmake -S "$MORVANE_ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

build_native() { # DIR [cmake args...]
  local dir=$1
  shift
  mkdir -p "$(dirname "$dir")"
  configure_build "$dir" "$@"
  cmake --build "$dir"
}

# The fuzz programs of fuzz/ as scripts/fuzz runs them: clang with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer. Only they are
# built, not the tests of that configuration.
build_fuzzers() { # DIR
  local dir=$1
  mkdir -p "$(dirname "$dir")"
  CC=clang-14 CXX=clang++-14 configure_build "$dir" -DMORVANE_FUZZ=ON
  cmake --build "$dir" --target fuzzers
}

build_windows() { # DIR
  local dir=$1
  mkdir -p "$(dirname "$dir")"
  configure_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$MORVANE_ROOT/cmake/mingw-w64-x86_64.cmake"
  cmake --build "$dir"
}

# A Wine prefix of our own inside the build folder, with the fonts the
# window asks for mapped to installed ones.
setup_wine() { # PREFIX
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating Wine prefix $WINEPREFIX"
    wineboot -i >/dev/null 2>&1
  fi
  if [ ! -f "$WINEPREFIX/.morvane-fonts" ]; then
    local reg='HKCU\Software\Wine\Fonts\Replacements'
    wine reg add "$reg" /v "Microsoft YaHei UI" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
    wine reg add "$reg" /v "Microsoft YaHei" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
    wine reg add "$reg" /v "Consolas" /d "WenQuanYi Micro Hei Mono" /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.morvane-fonts"
  fi
}

# The main window's title, as the exe defines it (app/window_win32.h).
window_title() {
  python3 - "$MORVANE_ROOT/app/window_win32.h" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
title = re.search(r'kWindowTitle\[\] = L"(.*?)";', text).group(1)
print(re.sub(r"\\u([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), title))
PY
}

# Saves a PNG of the top-level window with this title, as the display shows it.
screenshot_window() { # TITLE OUT
  local win geometry
  win=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\"" 'index($0, t) {print $1; exit}')
  [ -n "$win" ] || { echo "no window titled $1" >&2; return 1; }
  geometry=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /Width:/ {w=$NF} /Height:/ {h=$NF} END {printf "%dx%d+%d+%d", w, h, x, y}')
  mkdir -p "$(dirname "$2")"
  xwd -root -silent | convert xwd:- -crop "$geometry" +repage "$2"
}

stop_wine() { [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true; }

# Starts Xvfb on a free display and exports DISPLAY.
start_xvfb() {
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; return 0; }
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "could not start Xvfb" >&2
  return 1
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
}
