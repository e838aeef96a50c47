# scripts/bench, shared set-up: sourced by scripts/bench after its options.
# Installs the packages, checks room, builds the Release configuration,
# generates the data sets once, starts nginx on loopback and writes the
# peers' inputs; defines the helpers the parts use (warm, add, run_group,
# free_port, wait_for, server_cpu, build_bench_windows, load) and the
# results file TSV.

STARTED=$(date +%s)
DATASET_VERSION=1 # bump when bench/dataset.cpp changes what it writes

ensure_packages "${BUILD_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
[ $((WINE | WINE_PATCH)) -eq 1 ] && ensure_packages "${WINDOWS_PACKAGES[@]}"

WORK=$(mktemp -d /tmp/morvane-bench.XXXXXX)
SHM=/dev/shm/morvane-bench.$$
NGINX_PID=
STATION_PID=
LINK_PID=
LINK_NGINX_PID=
cleanup() {
  [ -n "$STATION_PID" ] && kill "$STATION_PID" 2>/dev/null && wait "$STATION_PID" 2>/dev/null
  [ -n "$LINK_PID" ] && kill "$LINK_PID" 2>/dev/null && wait "$LINK_PID" 2>/dev/null
  [ -n "$LINK_NGINX_PID" ] && kill -QUIT "$LINK_NGINX_PID" 2>/dev/null && wait "$LINK_NGINX_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  stop_xvfb
  stop_wine
  rm -rf "$WORK" "$SHM"
  true
}
trap cleanup EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }

# --- room ------------------------------------------------------------------
# Bytes each set takes (files plus a block per small file), and the largest
# download target that exists at one time (on disk and in /dev/shm).
declare -A SET_BYTES=([big]=2147483648 [many]=787000000 [mixed]=1081000000)
need_disk=$((SET_BYTES[big] + 512 * 1048576)) # one download target + slack
[ -f "$DATA/blocks/old.bin" ] || need_disk=$((need_disk + 1073741824)) # the block matcher's old file
for s in "${SETS[@]}"; do
  [ -f "$DATA/$s.ready" ] && [ "$(cat "$DATA/$s.ready")" = "$DATASET_VERSION" ] || need_disk=$((need_disk + SET_BYTES[$s]))
done
# A player's link: the "patch" set's own files (the rest are links into
# "mixed") and an old game folder of the same size.
[ $LINK -eq 1 ] && need_disk=$((need_disk + 2 * 600000000))
mkdir -p "$DATA"
free_disk=$(($(df --output=avail -B1 "$DATA" | tail -1)))
if [ "$free_disk" -lt "$need_disk" ]; then
  echo "not enough disk space in $DATA: $((free_disk >> 20)) MiB free, $((need_disk >> 20)) MiB needed" >&2
  echo "(free some space, or pass --data DIR on a larger disk)" >&2
  exit 1
fi
free_shm=$(($(df --output=avail -B1 /dev/shm | tail -1)))
mem_avail=$(($(awk '/MemAvailable/ {print $2}' /proc/meminfo) * 1024))
if [ $NATIVE -eq 1 ] && { [ "$free_shm" -lt $((SET_BYTES[big] + 268435456)) ] || [ "$mem_avail" -lt $((SET_BYTES[big] * 2)) ]; }; then
  echo "not enough memory for the tmpfs runs: /dev/shm $((free_shm >> 20)) MiB free, $((mem_avail >> 20)) MiB available, $((SET_BYTES[big] * 2 >> 20)) MiB needed" >&2
  exit 1
fi

# --- build -----------------------------------------------------------------
log "building the release configuration in build/bench"
mkdir -p build
configure_build build/bench -DCMAKE_BUILD_TYPE=Release
cmake --build build/bench --target morvane-bench morvane-station morvane-station-load morvane-block-bench \
  morvane-link >"$WORK/build.log" 2>&1 ||
  { cat "$WORK/build.log"; exit 1; }
BENCH=$MORVANE_ROOT/build/bench/bench/morvane-bench
STATION=$MORVANE_ROOT/build/bench/tools/station/morvane-station

# --- data sets -------------------------------------------------------------
for s in "${SETS[@]}"; do
  if [ -f "$DATA/$s.ready" ] && [ "$(cat "$DATA/$s.ready")" = "$DATASET_VERSION" ]; then continue; fi
  log "generating data set $s in $DATA/$s (once)"
  t0=$(date +%s)
  rm -rf "${DATA:?}/$s" "$DATA/$s".*
  "$BENCH" generate "$s" "$DATA/$s"
  # The stand-in game the run with nothing to do starts: exits at once.
  printf '#!/bin/sh\nexit 0\n' >"$DATA/$s/BenchGame.exe"
  chmod 755 "$DATA/$s/BenchGame.exe"
  sync
  "$STATION" manifest --dir "$DATA/$s" --cache "$DATA/$s.digests" >"$DATA/$s.manifest.json"
  python3 - "$DATA/$s.manifest.json" "$DATA/$s.files0" "$DATA/$s.info" <<'EOF'
import json, sys
files = json.load(open(sys.argv[1]))["files"]
open(sys.argv[2], "w").write("".join(f["path"] + "\0" for f in files))
open(sys.argv[3], "w").write(f"{len(files)} {sum(int(f['size']) for f in files)}\n")
EOF
  echo "$DATASET_VERSION" >"$DATA/$s.ready"
  log "data set $s ready in $(($(date +%s) - t0)) s"
done

declare -A FILES BYTES
for s in "${SETS[@]}"; do read -r FILES[$s] BYTES[$s] <"$DATA/$s.info"; done

# Re-reads a set so that its files are in the page cache right before a
# timed run (the kernel's reclaimer evicts data idle for about a minute).
warm() { echo "cd '$DATA/$1' && xargs -0 -s 1900000 -a '$DATA/$1.files0' cat >/dev/null"; }

# --- groups ----------------------------------------------------------------
# add NAME COMMAND PREPARE [ROUNDS]; run_group DIR WARMUP_ROUNDS
G_NAMES=() G_CMDS=() G_PREPS=() G_ROUNDS=()
add() { G_NAMES+=("$1"); G_CMDS+=("$2"); G_PREPS+=("$3"); G_ROUNDS+=("${4:-$ROUNDS}"); }
run_group() {
  local dir=$1 warmup=$2 n=${#G_NAMES[@]} r i k t0=$SECONDS
  mkdir -p "$dir"
  for ((r = -warmup; r < ROUNDS; r++)); do
    local args=()
    for ((k = 0; k < n; k++)); do
      i=$(((k + (r < 0 ? 0 : r)) % n))
      [ "$r" -ge "${G_ROUNDS[$i]}" ] && continue
      [ "$r" -lt 0 ] && [ "${G_ROUNDS[$i]}" -lt "$ROUNDS" ] && continue # costly ones skip warm-up
      args+=(-n "${G_NAMES[$i]}" --prepare "${G_PREPS[$i]}" "${G_CMDS[$i]}")
    done
    [ ${#args[@]} -eq 0 ] && continue
    local out=$dir/round-$r.json
    [ "$r" -lt 0 ] && out=$dir/warmup$r.json
    if [ "$r" -lt 0 ]; then
      printf '   warm-up round (load %s)\r' "$(load)" >&2
    else
      printf '   round %s of %s (load %s)   \r' "$((r + 1))" "$ROUNDS" "$(load)" >&2
    fi
    hyperfine --runs 1 --style none --export-json "$out" "${args[@]}" >/dev/null
  done
  printf '%70s\r' '' >&2
  echo "   ($((SECONDS - t0)) s for the group)" >&2
  G_NAMES=() G_CMDS=() G_PREPS=() G_ROUNDS=()
}
TSV=$WORK/results.tsv
: >"$TSV"

echo
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo) RAM; load at start $(load)"

# --- servers ---------------------------------------------------------------
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() { # URL
  local i
  for i in $(seq 1 300); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "no answer from $1" >&2
  return 1
}
NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx"
{
  [ "$(id -u)" -eq 0 ] && echo "user root;"
  cat <<EOF
daemon off;
worker_processes 2;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { }
  default_type application/octet-stream;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
EOF
  for s in "${SETS[@]}"; do
    cat <<EOF
    location = /$s/web/game_client/manifest.json { alias $DATA/$s.manifest.json; default_type application/json; }
    location /$s/web/game_client/ { alias $DATA/$s/; }
EOF
  done
  echo "  }"
  echo "}"
} >"$WORK/nginx/nginx.conf"
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" &
NGINX_PID=$!
wait_for "http://127.0.0.1:$NGINX_PORT/${SETS[0]}/web/game_client/manifest.json"
server_cpu() { # PID...: user+system seconds of the processes and their children's
  local total=0 p
  for p in "$@" $(pgrep -P "$1" || true); do
    total=$((total + $(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  awk -v t=$total -v h="$(getconf CLK_TCK)" 'BEGIN {printf "%.2f", t / h}'
}

# --- the peers' inputs ------------------------------------------------------
# curl's and aria2c's URL lists (into the download folder on disk or in
# /dev/shm) and md5sum's check list, per set.
for s in "${SETS[@]}"; do
  base=http://127.0.0.1:$NGINX_PORT/$s
  target=$WORK/target
  shm_target=$SHM/target
  python3 - "$DATA/$s.manifest.json" "$base/web/game_client" "$WORK/$s" <<'EOF'
import json, sys, urllib.parse
files = json.load(open(sys.argv[1]))["files"]
url, out = sys.argv[2], sys.argv[3]
for target in ("disk", "shm"):
    with open(f"{out}.{target}.curl", "w") as f:
        for e in files:
            q = urllib.parse.quote(e["path"], safe="/")
            f.write(f'url = "{url}/{q}"\noutput = "@{target}@/{e["path"]}"\n')
with open(f"{out}.md5", "w") as f:
    f.write("".join(f'{e["md5"]}  {e["path"]}\n' for e in files))
with open(f"{out}.aria2", "w") as f:
    for e in files:
        f.write(f'{url}/{urllib.parse.quote(e["path"], safe="/")}\n  out={e["path"]}\n')
EOF
  sed -i "s|@disk@|$target|" "$WORK/$s.disk.curl"
  sed -i "s|@shm@|$shm_target|" "$WORK/$s.shm.curl"
done

# --- the Windows build -------------------------------------------------------
WB=$MORVANE_ROOT/build/bench-windows
build_bench_windows() { # TARGET...
  log "building the Windows release configuration in build/bench-windows"
  configure_build "$WB" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$MORVANE_ROOT/cmake/mingw-w64-x86_64.cmake"
  cmake --build "$WB" --target "$@" >"$WORK/build-windows.log" 2>&1 || { cat "$WORK/build-windows.log"; exit 1; }
}
