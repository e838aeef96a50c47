# scripts/bench, a player's link: sourced by scripts/bench after
# bench_setup.sh, before bench_patch.sh, which uses what this sets up.
#
# morvane-link sits between the clients and an nginx of this part's own:
# LINK_MBIT shared by all connections, LINK_RTT milliseconds on every connect
# and every request, TCP's slow start on every new connection (see
# bench/link_sim.cpp). Through it, when LINK_FRESH: the fresh download of
# "mixed" and "many", ours (one connection per file) against curl and aria2c
# (both keep their connections). Every client asks for URLs below /t/TAG/,
# so that nginx's log (body bytes and Range header of each request) tells
# who fetched what. stop_link ends the link and its nginx.

LINK_STARTED=$SECONDS
LINK_ROUNDS=$((ROUNDS < 3 ? ROUNDS : 3))
PATCH_VERSION=1 # bump when the patch set's edits or its zsync files change

# --- the "patch" set -------------------------------------------------------
# Made once from "mixed": its own files for the three it changes, hard links
# into "mixed" for the rest; its manifest; a zsync control file for each
# changed file, naming the file by a relative URL so that it serves from
# any address.
if [ "$(cat "$DATA/patch.ready" 2>/dev/null)" != "$DATASET_VERSION.$PATCH_VERSION" ]; then
  log "generating data set patch in $DATA/patch (once)"
  rm -rf "${DATA:?}/patch" "$DATA"/patch.*
  "$BENCH" generate-patch "$DATA/mixed" "$DATA/patch" >"$DATA/patch.changed"
  ln "$DATA/mixed/BenchGame.exe" "$DATA/patch/BenchGame.exe" 2>/dev/null || cp "$DATA/mixed/BenchGame.exe" "$DATA/patch/"
  sync
  "$STATION" manifest --dir "$DATA/patch" --cache "$DATA/patch.digests" >"$DATA/patch.manifest.json"
  while read -r f; do
    mkdir -p "$(dirname "$DATA/patch.zsync/$f")"
    zsyncmake -b 1048576 -u "$(basename "$f")" -o "$DATA/patch.zsync/$f.zsync" "$DATA/patch/$f"
  done <"$DATA/patch.changed"
  echo "$DATASET_VERSION.$PATCH_VERSION" >"$DATA/patch.ready"
fi
# --- the sets published with packs ---------------------------------------
# Made once: what morvane-station writes with --packs below $DATA/SET.packs
# (the manifest and the packs); the loose files stay in $DATA/SET.
PACKS_VERSION=1
for s in mixed many; do
  if [ "$(cat "$DATA/$s.packs.ready" 2>/dev/null)" != "$DATASET_VERSION.$PACKS_VERSION" ]; then
    log "publishing $s with packs in $DATA/$s.packs (once)"
    rm -rf "${DATA:?}/$s.packs"
    "$STATION" manifest --dir "$DATA/$s" --cache "$DATA/$s.digests" --packs --out "$DATA/$s.packs/manifest.json"
    echo "$DATASET_VERSION.$PACKS_VERSION" >"$DATA/$s.packs.ready"
  fi
done

mapfile -t CHANGED <"$DATA/patch.changed"
CHANGED_BYTES=0
for f in "${CHANGED[@]}"; do CHANGED_BYTES=$((CHANGED_BYTES + $(stat -c %s "$DATA/patch/$f"))); done

# --- nginx and the link ----------------------------------------------------
LN=$WORK/link-nginx
LINK_NGINX_PORT=$(free_port)
mkdir -p "$LN"
{
  [ "$(id -u)" -eq 0 ] && echo "user root;"
  cat <<EOF
daemon off;
worker_processes 2;
pid $LN/nginx.pid;
error_log $LN/error.log warn;
events { worker_connections 4096; }
http {
  # The address asked for (try_files would put its own file name in \$uri).
  log_format bytes '\$request_uri\t\$status\t\$body_bytes_sent\t"\$http_range"';
  access_log $LN/access.log bytes;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  types { }
  default_type application/octet-stream;
  client_body_temp_path $LN/body;
  proxy_temp_path $LN/proxy;
  fastcgi_temp_path $LN/fastcgi;
  uwsgi_temp_path $LN/uwsgi;
  scgi_temp_path $LN/scgi;
  server {
    listen 127.0.0.1:$LINK_NGINX_PORT;
    location ~ ^/t/[a-z0-9-]+/(many|mixed|patch)/web/game_client/manifest\.json\$ {
      alias $DATA/\$1.manifest.json;
      default_type application/json;
    }
    location ~ ^/t/[a-z0-9-]+/patch/web/game_client/(.+\.zsync)\$ { alias $DATA/patch.zsync/\$1; }
    # The build with block lists: what morvane-station wrote, then the files.
    location ~ ^/t/[a-z0-9-]+/patchb/web/game_client/(.+)\$ {
      root /;
      try_files $WORK/patchb/\$1 $DATA/patch/\$1 =404;
    }
    # A 1 GiB file with its list, for a download interrupted and resumed.
    location ~ ^/t/[a-z0-9-]+/resumeb/web/game_client/(.+)\$ {
      root /;
      try_files $WORK/resumeb/\$1 $DATA/resume/\$1 =404;
    }
    # The sets with packs: the manifest and the packs, then the loose files.
    location ~ ^/t/[a-z0-9-]+/(many|mixed)p/web/game_client/(.+)\$ {
      root /;
      try_files $DATA/\$1.packs/\$2 $DATA/\$1/\$2 =404;
    }
    location ~ ^/t/[a-z0-9-]+/(many|mixed|patch)/web/game_client/(.+)\$ { alias $DATA/\$1/\$2; }
  }
}
EOF
} >"$LN/nginx.conf"
nginx -p "$LN" -c "$LN/nginx.conf" -e "$LN/error.log" &
LINK_NGINX_PID=$!
LINK_PORT=$(free_port)
# The link is the network: at the niceness of a niced benchmark it would
# be starved by other work and carry less than its rate. It takes about 5%
# of a core at 100 Mbit/s.
nice -n "$((-$(nice)))" "$MORVANE_ROOT/build/bench/bench/morvane-link" --listen "$LINK_PORT" --target "127.0.0.1:$LINK_NGINX_PORT" \
  --rate-mbit "$LINK_MBIT" --rtt-ms "$LINK_RTT" --max-seconds 14400 --max-bytes $((256 << 30)) \
  >"$WORK/link.out" 2>"$WORK/link.err" &
LINK_PID=$!
LB=http://127.0.0.1:$LINK_PORT/t
wait_for "$LB/probe/mixed/web/game_client/manifest.json"

# curl's and aria2c's lists: URLS_FILE TAG SET TARGET_DIR [PATH...] (every
# listed file when no path is given).
link_lists() {
  python3 - "$DATA/$3.manifest.json" "$LB/$2/$3/web/game_client" "$1" "$4" "${@:5}" <<'EOF'
import json, sys, urllib.parse
files = [e["path"] for e in json.load(open(sys.argv[1]))["files"]]
url, out, target, only = sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
files = only or files
with open(out + ".curl", "w") as f:
    for p in files:
        f.write(f'url = "{url}/{urllib.parse.quote(p, safe="/")}"\noutput = "{target}/{p}"\n')
with open(out + ".aria2", "w") as f:
    for p in files:
        f.write(f'{url}/{urllib.parse.quote(p, safe="/")}\n  out={p}\n')
EOF
}

echo
echo "A player's link: $LINK_MBIT Mbit/s shared, $LINK_RTT ms round trip, slow start from 10 segments" \
  "on every new connection (morvane-link on loopback, in front of nginx); $LINK_ROUNDS alternated rounds."

# --- fresh download through the link --------------------------------------
fresh_sets=(mixed many)
[ "$LINK_FRESH" -eq 1 ] || fresh_sets=()
for s in "${fresh_sets[@]}"; do
  log "through the link: fresh download of $s"
  target=$WORK/link-target
  link_lists "$WORK/link-$s-curl" "$s-curl" "$s" "$target"
  link_lists "$WORK/link-$s-aria" "$s-aria" "$s" "$target"
  fresh="rm -rf $target && mkdir -p $target && sync"
  # aria2c takes over 9 minutes on "many" through the link, so it runs once
  # there; a run still going after 15 minutes is cut there (its time shows
  # as 900 s, a lower bound).
  aria_rounds=$LINK_ROUNDS
  [ "${FILES[$s]}" -gt 5000 ] && aria_rounds=1
  add "ours (one connection a file)" "$BENCH download $LB/$s-ours/$s $DATA/$s.manifest.json $target" "$fresh" \
    "$LINK_ROUNDS"
  # The whole run against the same set published with packs: ranges of
  # packs over kept connections.
  add "ours with packs" "$BENCH update $LB/$s-packs/${s}p $target BenchGame.exe" "$fresh" "$LINK_ROUNDS"
  add "curl --parallel-max 8" "curl --parallel --parallel-max 8 --create-dirs -sf -K $WORK/link-$s-curl.curl" \
    "$fresh" "$LINK_ROUNDS"
  add "aria2c -j8" "timeout 900 aria2c -j8 -q --allow-overwrite=true --auto-file-renaming=false -d $target -i $WORK/link-$s-aria.aria2 || [ \$? = 124 ]" \
    "$fresh" "$aria_rounds"
  saved=$ROUNDS
  ROUNDS=$LINK_ROUNDS
  run_group "$WORK/link-download-$s" 0
  ROUNDS=$saved
  rate_alone=$(awk -v b="${BYTES[$s]}" -v m="$LINK_MBIT" 'BEGIN {printf "%.3f", b * 8 / (m * 1e6)}')
  python3 bench/results.py "$WORK/link-download-$s" --stage link-dl --set "$s" --bytes "${BYTES[$s]}" \
    --files "${FILES[$s]}" --ours "ours (one connection a file)" --tsv "$TSV" \
    --reference "the link's rate alone" "$rate_alone" \
    --time-target "ours with packs" "the link's rate alone" "$([ "$s" = many ] && echo 1.15 || echo 1.05)" \
    --time-target "ours with packs" "curl --parallel-max 8" 1 \
    --title "Through the link: fresh download, $s (${FILES[$s]} files, $((BYTES[$s] >> 20)) MiB) into an emptied folder:"
  python3 bench/request_bytes.py "$LN/access.log" --stage link-dl --set "$s" --tsv "$TSV" \
    --title "  what each fetched per run (nginx's log):" --reference "$s-ours" \
    --cmd "$s-ours" "ours (one connection a file)" "$LINK_ROUNDS" \
    --cmd "$s-packs" "ours with packs" "$LINK_ROUNDS" \
    --cmd "$s-curl" "curl --parallel-max 8" "$LINK_ROUNDS" \
    --cmd "$s-aria" "aria2c -j8" "$aria_rounds"
done
rm -rf "$WORK/link-target"

stop_link() {
  kill "$LINK_PID"
  wait "$LINK_PID" 2>/dev/null || true
  LINK_PID=
  kill -QUIT "$LINK_NGINX_PID"
  wait "$LINK_NGINX_PID" 2>/dev/null || true
  LINK_NGINX_PID=
  echo "  $(cat "$WORK/link.err")"
  echo "A player's link took $((SECONDS - LINK_STARTED)) s."
}
