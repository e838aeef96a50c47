# scripts/bench, the exe under Wine: sourced by scripts/bench after
# bench_setup.sh. MorvaneUpdater.exe in a game folder of its own, its window
# opened once and pressed by morvane-press-timer (timed until the button is
# enabled again): a fresh download against the WinHTTP ceiling program and
# curl, nothing to do against the BCrypt MD5 ceiling program and md5sum;
# then the window's log under a flood of lines and a player's way through a
# long log.

build_bench_windows MorvaneUpdater morvane-press-timer morvane-stand-in-game morvane-wine-download \
  morvane-wine-hash morvane-log-flood
# A fresh prefix has automatic proxy detection on, as a fresh Windows
# user profile has.
setup_wine "$WB/wineprefix"
start_xvfb
GAME=$WORK/wine-game
for s in mixed many; do
  log "the exe under Wine, $s"
  base=http://127.0.0.1:$NGINX_PORT/$s
  target=$WORK/target
  # A game folder with only the updater, its settings (this set's station;
  # a stand-in game that exits at once) and the stand-in; the window is
  # opened once and pressed for every run.
  rm -rf "$GAME" "$target"
  mkdir -p "$GAME" "$target"
  cp "$WB/MorvaneUpdater.exe" "$GAME/"
  cp "$WB/bench/morvane-stand-in-game.exe" "$GAME/BenchStandIn.exe"
  printf '{\r\n  "server_base": "%s",\r\n  "launch_exe": "BenchStandIn.exe"\r\n}' "$base" >"$GAME/updater_config.json"
  (cd "$GAME" && exec wine MorvaneUpdater.exe >/dev/null 2>&1) &
  press="wine $WB/bench/morvane-press-timer.exe"
  manifest_w=$(winepath -w "$DATA/$s.manifest.json" 2>/dev/null)
  fresh="find $GAME -mindepth 1 -maxdepth 1 ! -name MorvaneUpdater.exe ! -name BenchStandIn.exe \
    ! -name updater_config.json -exec rm -rf {} + && rm -rf $target && mkdir -p $target && sync && $(warm "$s")"
  rounds=$((ROUNDS < 3 ? ROUNDS : 3))
  [ "${FILES[$s]}" -gt 5000 ] && rounds=$((ROUNDS < 2 ? ROUNDS : 2))
  python3 bench/alternate.py "$WORK/wine-fresh-$s" "$rounds" 1 \
    --cmd "exe under Wine, pressed" "$fresh" "$press" printed \
    --cmd "WinHTTP ceiling, 8 threads" "$fresh" "wine $WB/bench/morvane-wine-download.exe peer $base '$manifest_w'" printed \
    --cmd "curl --parallel-max 8" "$fresh" "curl --parallel --parallel-max 8 --create-dirs -sf -K $WORK/$s.disk.curl" wall \
    --cmd "curl, then md5sum -c" "$fresh" \
    "curl --parallel --parallel-max 8 --create-dirs -sf -K $WORK/$s.disk.curl && cd $target && md5sum --quiet -c $WORK/$s.md5" wall
  python3 bench/results.py "$WORK/wine-fresh-$s" --stage wine-fresh --set "$s" --bytes "${BYTES[$s]}" \
    --files "${FILES[$s]}" --ours "exe under Wine, pressed" --tsv "$TSV" \
    --title "The exe under Wine, fresh download, $s (${FILES[$s]} files, $((BYTES[$s] >> 20)) MiB) from nginx into an emptied folder, from the press until the button is enabled again:" \
    --time-target "exe under Wine, pressed" "WinHTTP ceiling, 8 threads" "$([ "$s" = many ] && echo 2 || echo 1.5)"
  # Pressed once more, so that the folder is complete (the last fresh run
  # may have been a peer's); its line tells the updater's peak memory so
  # far, over the fresh downloads of this set.
  peak=$($press | tr -d '\r' | sed -n 's/.*peak working set \([0-9.]*\) MiB.*/\1/p')
  echo "  peak working set of the exe over the fresh downloads: ${peak:-?} MiB (want < 64)"
  if [ -n "$peak" ]; then
    met=$(awk -v p="$peak" 'BEGIN {print (p < 64) ? "met" : "missed"}')
    printf "wine-fresh\t%s\ttarget\tpeak working set (MiB)\t%s\t<64\t%s\t\n" "$s" "$peak" "$met" >>"$TSV"
  fi
  # Then pressed again and again: nothing to do, against what Wine itself
  # needs to open, read, hash and close every file on two threads.
  batch=$(((FILES[$s] + 15) / 16))
  warm_game="cd $GAME && xargs -0 -s 1900000 -a '$DATA/$s.files0' cat >/dev/null"
  game_w=$(winepath -w "$GAME" 2>/dev/null)
  python3 bench/alternate.py "$WORK/wine-noop-$s" "$ROUNDS" 1 \
    --cmd "exe under Wine, pressed" "$warm_game" "$press" printed \
    --cmd "BCrypt MD5 ceiling, 2 threads" "$warm_game" "wine $WB/bench/morvane-wine-hash.exe '$game_w' '$manifest_w'" printed \
    --cmd "md5sum, xargs -P4 -n$batch" "$warm_game" "cd $GAME && xargs -0 -P4 -n$batch -a $DATA/$s.files0 md5sum >/dev/null" wall
  python3 bench/results.py "$WORK/wine-noop-$s" --stage wine-noop --set "$s" --bytes "${BYTES[$s]}" \
    --files "${FILES[$s]}" --ours "exe under Wine, pressed" --tsv "$TSV" \
    --title "The exe under Wine, nothing to do, $s (manifest from nginx, comparison, start of a stand-in game that exits at once), page cache warm:" \
    --time-target "exe under Wine, pressed" "BCrypt MD5 ceiling, 2 threads" 1.3
  wine "$WB/bench/morvane-press-timer.exe" close || echo "(the window did not close)"
  rm -rf "$GAME" "$target"
done

# --- log flood -------------------------------------------------------------
log "log flood: the window under Wine and Xvfb"
flood_summary() { # FILE [targets]: medians of the runs' figures; with "targets", checked and kept
  python3 - "$1" "$TSV" "${2:-}" <<'EOF'
import re, statistics, sys
shown, stall = [], []
for line in open(sys.argv[1]):
    m = re.search(r"all shown after ([\d.]+) ms.*longest stall ([\d.]+) ms", line)
    if m:
        shown.append(float(m.group(1)))
        stall.append(float(m.group(2)))
if shown:
    s, t = statistics.median(shown), statistics.median(stall)
    if not sys.argv[3]:
        print(f"  median: all shown after {s:.0f} ms, longest stall {t:.0f} ms")
        sys.exit()
    print(f"  median: all shown after {s:.0f} ms (want ≤ 300: {'met' if s <= 300 else 'MISSED'}), "
          f"longest stall {t:.0f} ms (want ≤ 50: {'met' if t <= 50 else 'MISSED'})")
    with open(sys.argv[2], "a") as f:
        f.write(f"flood\t-\ttarget\tall shown (ms)\t{s:.0f}\t<=300\t{'met' if s <= 300 else 'missed'}\t\n")
        f.write(f"flood\t-\ttarget\tlongest stall (ms)\t{t:.0f}\t<=50\t{'met' if t <= 50 else 'missed'}\t\n")
EOF
}
echo
echo "Window log flood: 20,000 lines posted in a burst by the run thread, a progress report before each (3 runs):"
for i in 1 2 3; do
  wine "$WB/bench/morvane-log-flood.exe" --progress 2>/dev/null | tr -d '\r' | tee -a "$WORK/flood.txt"
done
flood_summary "$WORK/flood.txt" targets
echo
echo "The same into a log already holding 200,000 lines (3 runs):"
for i in 1 2 3; do
  wine "$WB/bench/morvane-log-flood.exe" --held 200000 --progress 2>/dev/null | tr -d '\r' |
    tee -a "$WORK/flood-full.txt"
done
flood_summary "$WORK/flood-full.txt"
echo
echo "A player's way through a log of 200,000 lines: paging, the wheel, a drag, Ctrl+A and a copy, each paint timed (3 runs):"
for i in 1 2 3; do
  wine "$WB/bench/morvane-log-flood.exe" --browse 2>/dev/null | tr -d '\r' | tee -a "$WORK/browse.txt"
done
python3 - "$WORK/browse.txt" "$TSV" <<'EOF'
import re, statistics, sys
paints = [float(m.group(1)) for line in open(sys.argv[1]) if (m := re.search(r"longest paint ([\d.]+) ms", line))]
if paints:
    p = statistics.median(paints)
    print(f"  median longest paint {p:.1f} ms (want < 16: {'met' if p < 16 else 'MISSED'})")
    with open(sys.argv[2], "a") as f:
        f.write(f"flood\t-\ttarget\tlongest paint, 200,000 lines (ms)\t{p:.1f}\t<16\t{'met' if p < 16 else 'missed'}\t\n")
EOF
stop_xvfb
stop_wine
