# scripts/bench, patches: sourced by scripts/bench after bench_link.sh,
# whose "patch" set, nginx and link it uses.
# - Through the link (LINK_PATCH): the patch of "mixed" into "patch"
#   (bench/dataset.h): the updater run with whole files, curl fetching the
#   changed files whole, zsync with each changed file's control file (one
#   after another, and all at once), and, once morvane-station writes block
#   lists, the updater with them.
# - On loopback (LINK_PATCH, block lists): the patch against whole files;
#   nothing to do with lists and without; a 1 GiB download cut at about half
#   and pressed again.
# - The exe under Wine (WINE_PATCH, block lists): its patch on loopback
#   against the native engine's.

# --- patch through the link ------------------------------------------------
GAME=$WORK/patch-game
ZOUT=$WORK/patch-zsync
COUT=$WORK/patch-curl
# The game folder as a player has it, "mixed": hard links for the files the
# patch leaves alone (nothing writes them), copies of the changed ones.
old_game="rm -rf $GAME && { cp -al $DATA/mixed $GAME 2>/dev/null || cp -a $DATA/mixed $GAME; } && cd $DATA/mixed &&
  cp --remove-destination --parents ${CHANGED[*]} $GAME/ && sync && $(warm mixed)"
# The build with block lists (once the station makes them).
BLOCKS=0
if grep -q -- '--blocks' <<<"$("$STATION" --help 2>&1)"; then
  BLOCKS=1
  rm -rf "$WORK/patchb"
  mkdir -p "$WORK/patchb"
  "$STATION" manifest --dir "$DATA/patch" --blocks --cache "$DATA/patch.digests" --out "$WORK/patchb/manifest.json"
fi
if [ "$LINK_PATCH" -eq 1 ]; then
  log "through the link: patch of mixed into patch (${CHANGED[*]})"
  link_lists "$WORK/link-patch-curl" patch-curl patch "$COUT" "${CHANGED[@]}"
  zsync_one() { # TAG CHANGED_FILE: the zsync client's command line
    echo "zsync -q -i $DATA/mixed/$2 -o $ZOUT/$2 $LB/$1/patch/web/game_client/$2.zsync"
  }
  zsync_seq="cd $ZOUT"
  zsync_par="cd $ZOUT"
  zsync_wait=true
  for i in "${!CHANGED[@]}"; do
    zsync_seq+=" && $(zsync_one patch-zsync "${CHANGED[$i]}")"
    zsync_par+=" && { $(zsync_one patch-zsyncp "${CHANGED[$i]}") & } && p$i=\$!"
    zsync_wait+=" && wait \$p$i"
  done
  zsync_par+=" && $zsync_wait"
  zsync_fresh="rm -rf $ZOUT && mkdir -p $(for f in "${CHANGED[@]}"; do printf '%s ' "$(dirname "$ZOUT/$f")"; done) && sync && $(warm mixed)"
  OURS_PATCH="ours, updater run (whole files)"
  add "$OURS_PATCH" "$BENCH update $LB/patch-ours/patch $GAME BenchGame.exe" "$old_game" "$LINK_ROUNDS"
  add "curl, the changed files whole" "curl --parallel --parallel-max 8 --create-dirs -sf -K $WORK/link-patch-curl.curl" \
    "rm -rf $COUT && sync && $(warm mixed)" "$LINK_ROUNDS"
  add "zsync, one file after another" "$zsync_seq" "$zsync_fresh" "$LINK_ROUNDS"
  add "zsync, the files at once" "$zsync_par" "$zsync_fresh" "$LINK_ROUNDS"
  if [ $BLOCKS -eq 1 ]; then
    OURS_PATCH="ours, updater run with block lists"
    add "$OURS_PATCH" "$BENCH update $LB/patch-blocks/patchb $GAME BenchGame.exe" "$old_game" "$LINK_ROUNDS"
  fi
  saved=$ROUNDS
  ROUNDS=$LINK_ROUNDS
  run_group "$WORK/link-patch" 0
  ROUNDS=$saved
  patch_targets=()
  byte_targets=()
  byte_cmds=()
  if [ $BLOCKS -eq 1 ]; then
    patch_targets=(--time-target "$OURS_PATCH" "zsync, one file after another" 0.5
      --time-target "$OURS_PATCH" "ours, updater run (whole files)" 0.1)
    byte_targets=(--target patch-blocks 1.2)
    byte_cmds=(--cmd patch-blocks "$OURS_PATCH" "$LINK_ROUNDS")
  fi
  python3 bench/results.py "$WORK/link-patch" --stage link-patch --set patch --bytes "$CHANGED_BYTES" \
    --files "${#CHANGED[@]}" --ours "$OURS_PATCH" --tsv "$TSV" "${patch_targets[@]}" \
    --title "Through the link: patch of mixed into patch (${#CHANGED[@]} files changed, $((CHANGED_BYTES >> 20)) MiB; old files re-read before each run):"
  [ $BLOCKS -eq 1 ] || echo "  ours, updater run with block lists: skipped: no block lists yet"
  python3 bench/request_bytes.py "$LN/access.log" --stage link-patch --set patch --tsv "$TSV" \
    --title "  what each fetched per run (nginx's log; the updater's counts include the manifest):" \
    --reference patch-zsync "${byte_targets[@]}" "${byte_cmds[@]}" \
    --cmd patch-ours "ours, updater run (whole files)" "$LINK_ROUNDS" \
    --cmd patch-curl "curl, the changed files whole" "$LINK_ROUNDS" \
    --cmd patch-zsync "zsync, one file after another" "$LINK_ROUNDS" \
    --cmd patch-zsyncp "zsync, the files at once" "$LINK_ROUNDS"
fi
# --- the patch on loopback; nothing to do with lists and without -----------
# On loopback the link costs nothing, so this shows what the local work of a
# patch (the old file searched, the blocks copied, the MD5 of the whole)
# costs against fetching the changed files whole.
NB=http://127.0.0.1:$LINK_NGINX_PORT/t
warm_dir() { echo "cd '$1' && find . -type f -print0 | xargs -0 cat >/dev/null"; }
if [ $BLOCKS -eq 1 ] && [ "$LINK_PATCH" -eq 1 ]; then
  log "on loopback: patch of mixed into patch, block lists against whole files"
  add "ours, whole files (loopback)" "$BENCH update $NB/lo-whole/patch $GAME BenchGame.exe" "$old_game"
  add "ours, block lists (loopback)" "$BENCH update $NB/lo-blocks/patchb $GAME BenchGame.exe" "$old_game"
  run_group "$WORK/loop-patch" 1
  python3 bench/results.py "$WORK/loop-patch" --stage loop-patch --set patch --bytes "$CHANGED_BYTES" \
    --files "${#CHANGED[@]}" --ours "ours, block lists (loopback)" --tsv "$TSV" \
    --time-target "ours, block lists (loopback)" "ours, whole files (loopback)" 1 \
    --title "On loopback (nginx, no link): the updater's patch of mixed into patch, old files re-read before each run:"

  log "nothing to do, with block lists and without"
  add "nothing to do, manifest without lists" "$BENCH noop $NB/noop/patch $DATA/patch BenchGame.exe" \
    "$(warm_dir "$DATA/patch")"
  add "nothing to do, manifest with lists" "$BENCH noop $NB/noop-blocks/patchb $DATA/patch BenchGame.exe" \
    "$(warm_dir "$DATA/patch")"
  run_group "$WORK/noop-blocks" 1
  python3 bench/results.py "$WORK/noop-blocks" --stage noop-blocks --set patch --bytes "${BYTES[mixed]}" \
    --files "${FILES[mixed]}" --ours "nothing to do, manifest with lists" --tsv "$TSV" \
    --time-target "nothing to do, manifest with lists" "nothing to do, manifest without lists" 1.05 \
    --title "On loopback: the run with nothing to do (the patch set in place), its manifest with block lists and without:"

  # --- interrupted at about half of a 1 GiB file, then pressed again -------
  # The first press goes through a link that ends every connection once
  # 512 MiB have passed (as a dropped Wi-Fi would); the second goes to nginx
  # directly, and nginx's log tells what it fetched.
  if [ "$(cat "$DATA/resume.ready" 2>/dev/null)" != 1 ]; then
    log "generating data set resume in $DATA/resume (once)"
    rm -rf "${DATA:?}/resume"
    mkdir -p "$DATA/resume"
    head -c $((1 << 30)) /dev/zero | openssl enc -aes-128-ctr -nosalt -K 00112233445566778899aabbccddeeff \
      -iv 00000000000000000000000000000000 >"$DATA/resume/Big.pak"
    cp "$DATA/mixed/BenchGame.exe" "$DATA/resume/"
    echo 1 >"$DATA/resume.ready"
  fi
  rm -rf "$WORK/resumeb"
  mkdir -p "$WORK/resumeb"
  "$STATION" manifest --dir "$DATA/resume" --blocks --cache "$WORK/resume.digests" \
    --out "$WORK/resumeb/manifest.json"
  RGAME=$WORK/resume-game
  rm -rf "$RGAME"
  mkdir -p "$RGAME"
  # The stand-in game as a player has it (a download would not be executable).
  cp -p "$DATA/resume/BenchGame.exe" "$RGAME/"
  CUT_PORT=$(free_port)
  "$MORVANE_ROOT/build/bench/bench/morvane-link" --listen "$CUT_PORT" --target "127.0.0.1:$LINK_NGINX_PORT" \
    --rate-mbit 2000 --rtt-ms 1 --max-seconds 600 --max-bytes $((512 << 20)) >"$WORK/cut.out" 2>"$WORK/cut.err" &
  CUT_PID=$!
  wait_for "http://127.0.0.1:$CUT_PORT/t/probe/mixed/web/game_client/manifest.json"
  log "resume: the first press, cut after 512 MiB"
  "$BENCH" update "http://127.0.0.1:$CUT_PORT/t/resume-first/resumeb" "$RGAME" BenchGame.exe \
    >"$WORK/resume-first.out" 2>&1 && echo "  (the first press was not cut)"
  wait "$CUT_PID" 2>/dev/null || true
  part_bytes=$(stat -c %s "$RGAME/Big.pak.part" 2>/dev/null || echo 0)
  sync
  log "resume: the second press"
  t0=$(date +%s.%N)
  "$BENCH" update "$NB/resume-second/resumeb" "$RGAME" BenchGame.exe >"$WORK/resume-second.out" 2>&1 ||
    { echo "  the second press failed:"; cat "$WORK/resume-second.out"; }
  t1=$(date +%s.%N)
  second=$(awk -F'\t' 'index($1, "/t/resume-second/") == 1 && $1 ~ /Big\.pak$/ {b += $3} END {print b + 0}' "$LN/access.log")
  echo
  echo "Interrupted at about half of a 1 GiB file (a link cut after 512 MiB), then pressed again on loopback:"
  echo "  the .part after the cut: $((part_bytes >> 20)) MiB; the second press fetched $((second >> 20)) MiB of the" \
    "file's 1024 MiB ($(awk -v s="$second" 'BEGIN {printf "%.1f", 100 * s / 2^30}') %, target at most 55 %)" \
    "in $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", b - a}') s;" \
    "the file $(cmp -s "$RGAME/Big.pak" "$DATA/resume/Big.pak" && echo "ends right" || echo "DOES NOT end right")"
  printf 'resume\tresume\tsecond press fetched\t%s\n' "$second" >>"$TSV"
  rm -rf "$RGAME"
fi

# --- the exe under Wine patching on loopback --------------------------------
# The exe pressed in its window (as in the Wine part) patches a game folder
# holding "mixed" into "patch" from this nginx (the build with block lists),
# alternated with the native engine's run of the same; afterwards both
# folders' changed files are checked against the manifest's MD5s.
if [ $BLOCKS -eq 1 ] && [ "$WINE_PATCH" -eq 1 ]; then
  build_bench_windows MorvaneUpdater morvane-press-timer morvane-stand-in-game
  setup_wine "$WB/wineprefix"
  start_xvfb
  log "the exe under Wine: patch of mixed into patch on loopback, against the native engine"
  WGAME=$WORK/wine-patch-game
  rm -rf "$WGAME"
  cp -al "$DATA/mixed" "$WGAME" 2>/dev/null || cp -a "$DATA/mixed" "$WGAME"
  cp "$WB/MorvaneUpdater.exe" "$WGAME/"
  cp "$WB/bench/morvane-stand-in-game.exe" "$WGAME/BenchStandIn.exe"
  printf '{\r\n  "server_base": "%s",\r\n  "launch_exe": "BenchStandIn.exe"\r\n}' "$NB/wine-blocks/patchb" \
    >"$WGAME/updater_config.json"
  # The window stays open over the runs, so its folder is restored in place:
  # the changed files as "mixed" has them, no ".part" a run could reuse.
  wine_old="cd $DATA/mixed && cp --remove-destination --parents ${CHANGED[*]} $WGAME/ &&
    find $WGAME -name '*.part' -delete && sync && $(warm mixed)"
  (cd "$WGAME" && exec wine MorvaneUpdater.exe >/dev/null 2>&1) &
  python3 - "$DATA/patch.manifest.json" "$WORK/patch-changed.md5" "${CHANGED[@]}" <<'PY'
import json, sys
md5 = {e["path"]: e["md5"] for e in json.load(open(sys.argv[1]))["files"]}
open(sys.argv[2], "w").write("".join(f"{md5[p]}  {p}\n" for p in sys.argv[3:]))
PY
  python3 bench/alternate.py "$WORK/wine-patch" "$ROUNDS" 1 \
    --cmd "exe under Wine, pressed" "$wine_old" "wine $WB/bench/morvane-press-timer.exe" printed \
    --cmd "native engine (morvane-bench update)" "$old_game" \
    "$BENCH update $NB/native-blocks/patchb $GAME BenchGame.exe" wall
  python3 bench/results.py "$WORK/wine-patch" --stage wine-patch --set patch --bytes "$CHANGED_BYTES" \
    --files "${#CHANGED[@]}" --ours "exe under Wine, pressed" --tsv "$TSV" \
    --time-target "exe under Wine, pressed" "native engine (morvane-bench update)" 1.5 \
    --title "The exe under Wine, patch of mixed into patch on loopback (block lists), from the press until the button is enabled again, against the native engine's whole run; old files re-read before each run:"
  for g in "$WGAME" "$GAME"; do
    (cd "$g" && md5sum --quiet -c "$WORK/patch-changed.md5") >/dev/null 2>&1 &&
      echo "  $g: the changed files end right (md5)" ||
      { echo "  $g: the changed files DO NOT end right (md5)"; exit 1; }
  done
  python3 bench/request_bytes.py "$LN/access.log" --stage wine-patch --set patch --tsv "$TSV" \
    --title "  what each fetched per run (nginx's log; counts include the manifest):" --reference native-blocks \
    --cmd wine-blocks "exe under Wine, pressed" "$((ROUNDS + 1))" \
    --cmd native-blocks "native engine (morvane-bench update)" "$((ROUNDS + 1))"
  wine "$WB/bench/morvane-press-timer.exe" close || echo "(the window did not close)"
  stop_xvfb
  stop_wine
  rm -rf "$WGAME"
fi
rm -rf "$GAME" "$ZOUT" "$COUT"
