# scripts/bench, native stages: sourced by scripts/bench after
# bench_setup.sh. The comparison against md5sum arrangements and the CPU
# limit; the download against curl and aria2c from nginx (and from
# morvane-station), on disk and on tmpfs; morvane-station under many
# players; the block matcher against sha256sum and md5sum; the run with
# nothing to do against the comparison alone.

# --- CPU limit of the comparison -------------------------------------------
log "single-stream MD5 speed (openssl speed -evp md5 -bytes 1048576)"
MD5_BPS=$(openssl speed -evp md5 -bytes 1048576 -seconds 3 2>/dev/null | awk '/^md5/ {sub("k","",$2); print $2 * 1000}')
CORES=$(nproc)
echo "Single-stream MD5: $(awk -v b="$MD5_BPS" 'BEGIN {printf "%.0f MB/s", b/1e6}'); CPU limit = $CORES cores × that"

# --- comparison stage ------------------------------------------------------
for s in "${SETS[@]}"; do
  log "comparison stage, $s"
  list=$DATA/$s.files0
  batch=$(((FILES[$s] + 15) / 16))
  add "ours (compare_files)" "$BENCH compare $DATA/$s.manifest.json $DATA/$s" "$(warm "$s")"
  add "md5sum, one process" "cd $DATA/$s && xargs -0 -s 1900000 -a $list md5sum >/dev/null" "$(warm "$s")"
  peers="md5sum, one process|md5sum, xargs -P4 -n1"
  if [ "$batch" -gt 1 ]; then
    add "md5sum, xargs -P4 -n$batch" "cd $DATA/$s && xargs -0 -P4 -n$batch -a $list md5sum >/dev/null" "$(warm "$s")"
    peers+="|md5sum, xargs -P4 -n$batch"
  fi
  # One process per file: 20,000 process starts dominate on "many".
  rounds=$ROUNDS
  [ "${FILES[$s]}" -gt 5000 ] && rounds=2
  add "md5sum, xargs -P4 -n1" "cd $DATA/$s && xargs -0 -P4 -n1 -a $list md5sum >/dev/null" "$(warm "$s")" $rounds
  run_group "$WORK/compare-$s" 1
  limit=$(awk -v b="${BYTES[$s]}" -v r="$MD5_BPS" -v c="$CORES" 'BEGIN {print b / (r * c)}')
  target=0.85
  [ "$s" = many ] && target=0.7
  python3 bench/results.py "$WORK/compare-$s" --stage compare --set "$s" --bytes "${BYTES[$s]}" \
    --files "${FILES[$s]}" --ours "ours (compare_files)" --limit "$limit" --tsv "$TSV" \
    --title "Comparison stage, $s (${FILES[$s]} files, $((BYTES[$s] >> 20)) MiB), page cache warm (sources re-read before each run):" \
    --speed-target "ours (compare_files)" "CPU limit" "$target" \
    --speed-target "ours (compare_files)" "$peers" 1
done

# Peak memory of a whole comparison of "big".
"$BENCH" compare "$DATA/big.manifest.json" "$DATA/big" 2>"$WORK/compare-rss.txt"
COMPARE_RSS=$(grep -o 'peak_rss_kib [0-9]*' "$WORK/compare-rss.txt" | cut -d' ' -f2)

# --- download stage --------------------------------------------------------
mkdir -p "$SHM"
STATION_PORT=$(free_port)
for s in "${SETS[@]}"; do
  log "download stage, $s"
  base=http://127.0.0.1:$NGINX_PORT/$s
  target=$WORK/target
  shm_target=$SHM/target
  "$STATION" serve --dir "$DATA/$s" --bind 127.0.0.1 --port "$STATION_PORT" --cache "$DATA/$s.digests" \
    >/dev/null 2>"$WORK/station-$s.log" &
  STATION_PID=$!
  wait_for "http://127.0.0.1:$STATION_PORT/web/game_client/manifest.json"
  # Each run starts from an empty folder with the previous run's writes on
  # disk (sync), so that no run pays for another's write-back.
  fresh="rm -rf $target $shm_target && mkdir -p $target $shm_target && sync && $(warm "$s")"
  # Fewer rounds where one takes long; aria2c takes about 30 s on "many",
  # so it runs there once, without a warm-up.
  dl_rounds=$((ROUNDS < 3 ? ROUNDS : 3))
  aria_rounds=$dl_rounds
  [ "${FILES[$s]}" -gt 5000 ] && aria_rounds=1
  add "ours (nginx)" "$BENCH download $base $DATA/$s.manifest.json $target" "$fresh" "$dl_rounds"
  add "ours (morvane-station)" "$BENCH download http://127.0.0.1:$STATION_PORT $DATA/$s.manifest.json $target" \
    "$fresh" "$dl_rounds"
  add "curl --parallel-max 8" "curl --parallel --parallel-max 8 --create-dirs -sf -K $WORK/$s.disk.curl" "$fresh" \
    "$dl_rounds"
  # aria2c's time on "many" varies from 30 s to over 200 s: cut at 90 s
  # (a run that was cut shows as 90 s, a lower bound).
  add "aria2c -j8" "timeout 90 aria2c -j8 -q --allow-overwrite=true --auto-file-renaming=false -d $target -i $WORK/$s.aria2 || [ \$? = 124 ]" \
    "$fresh" "$aria_rounds"
  add "ours (nginx), to tmpfs" "$BENCH download $base $DATA/$s.manifest.json $shm_target" "$fresh" "$dl_rounds"
  add "curl, to tmpfs" "curl --parallel --parallel-max 8 --create-dirs -sf -K $WORK/$s.shm.curl" "$fresh" \
    "$dl_rounds"
  cpu0=$(server_cpu "$NGINX_PID")
  saved=$ROUNDS
  ROUNDS=$dl_rounds
  run_group "$WORK/download-$s" 1
  ROUNDS=$saved
  cpu1=$(server_cpu "$NGINX_PID")
  python3 bench/results.py "$WORK/download-$s" --stage download --set "$s" --bytes "${BYTES[$s]}" \
    --files "${FILES[$s]}" --ours "ours (nginx)" --tsv "$TSV" \
    --title "Download stage, $s (${FILES[$s]} files, $((BYTES[$s] >> 20)) MiB) from 127.0.0.1 into an emptied folder:" \
    --speed-target "ours (nginx)" "curl --parallel-max 8" 0.75 \
    --speed-target "ours (nginx)" "aria2c -j8" 2 \
    --speed-target "ours (nginx), to tmpfs" "curl, to tmpfs" 0.75 \
    --difference "flush and disk write cost, ours (disk − tmpfs)" "ours (nginx)" "ours (nginx), to tmpfs" \
    --difference "disk write cost, curl (disk − tmpfs)" "curl --parallel-max 8" "curl, to tmpfs"
  echo "  nginx CPU over the group: $(awk -v a="$cpu0" -v b="$cpu1" 'BEGIN {printf "%.2f", b - a}') s"
  # One more run of ours under strace, only fsync traced (seccomp filter):
  # how long the flushes take, and the driver's peak memory.
  bash -c "$fresh"
  strace -f --seccomp-bpf -e trace=fsync,fdatasync -T -o "$WORK/fsync-$s.txt" \
    "$BENCH" download "$base" "$DATA/$s.manifest.json" "$target" 2>"$WORK/download-rss-$s.txt"
  rss=$(grep -o 'peak_rss_kib [0-9]*' "$WORK/download-rss-$s.txt" | cut -d' ' -f2)
  awk -v s="$s" -v rss="$rss" -v tsv="$TSV" '/fsync|fdatasync/ && $NF ~ /^<[0-9.]+>$/ {
      n++; t = substr($NF, 2, length($NF) - 2) + 0; sum += t; if (t > max) max = t
    } END {
      printf "  fsync (strace -T, one extra run): %d calls, %.2f s in all, longest %.3f s, mean %.2f ms; " \
             "summed over 8 threads, so up to %.2f s of wall time; peak RSS %.1f MiB\n",
             n, sum, max, 1000 * sum / n, sum / 8, rss / 1024
      printf "download\t%s\tfsync\tcalls %d\t%.3f\t%.3f\t\t\n", s, n, sum, max >> tsv
      printf "download\t%s\trss\tpeak_rss_kib\t%d\t\t\t\n", s, rss >> tsv
    }' "$WORK/fsync-$s.txt"
  kill "$STATION_PID"
  wait "$STATION_PID" 2>/dev/null || true
  STATION_PID=
done
rm -rf "$WORK/target" "$SHM/target"
printf "compare\tbig\trss\tpeak_rss_kib\t%s\t\t\t\n" "$COMPARE_RSS" >>"$TSV"
echo
echo "Peak resident memory on big: comparison $((COMPARE_RSS / 1024)) MiB, download $(awk -F'\t' '$1 == "download" && $2 == "big" && $3 == "rss" {printf "%d", $5 / 1024}' "$TSV") MiB (target < 48 MiB)"

# --- station under load ----------------------------------------------------
# Requests per second and the slowest answers with 64 players at once, each
# fetching the manifest and then 66 files on 8 connections; then the same
# while 64 more connections trickle a request head a byte a second; then
# while 64 slow readers from one address take 1 KiB of a large file every
# 100 s (with the time of a manifest request once they are attached).
for slow in 0 64; do
  log "morvane-station under load, $slow slow connections"
  "$MORVANE_ROOT/build/bench/bench/morvane-station-load" --station "$STATION" --players 64 --parallel 8 \
    --slow "$slow" --seconds 120 || echo "(some requests failed)"
done
log "morvane-station under load, 64 slow readers"
"$MORVANE_ROOT/build/bench/bench/morvane-station-load" --station "$STATION" --players 64 --parallel 8 \
  --slow-readers 64 --seconds 120 || echo "(some requests failed)"

# --- block matcher ---------------------------------------------------------
# The search for a new file's blocks in a 1 GiB old file, with most blocks
# found and with none, against sha256sum and md5sum of that file.
log "block matcher over a 1 GiB old file"
"$MORVANE_ROOT/build/bench/bench/morvane-block-bench" "$DATA/blocks" --rounds "$ROUNDS"

# --- no-op run -------------------------------------------------------------
for s in "${SETS[@]}"; do
  log "run with nothing to do, $s"
  add "whole run, nothing to do" "$BENCH noop http://127.0.0.1:$NGINX_PORT/$s $DATA/$s BenchGame.exe" "$(warm "$s")"
  add "comparison stage alone" "$BENCH compare $DATA/$s.manifest.json $DATA/$s" "$(warm "$s")"
  run_group "$WORK/noop-$s" 1
  python3 bench/results.py "$WORK/noop-$s" --stage noop --set "$s" --bytes "${BYTES[$s]}" \
    --files "${FILES[$s]}" --ours "whole run, nothing to do" --tsv "$TSV" \
    --title "Run with nothing to do, $s (manifest from nginx, comparison, start of a stand-in game that exits at once):" \
    --time-target "whole run, nothing to do" "comparison stage alone" 1.15
done
