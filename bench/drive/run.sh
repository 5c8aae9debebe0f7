#!/usr/bin/env bash
# Fetches and delivers 1 x LARGE MiB and N x 1 MiB through the fake Drive
# service (tests/peers/drive_peer.py) with our client doing what the Drive
# source and delivery do per file (bench/drive/cx_drive_xfer), beside curl
# sending the same requests in one run (a config file of all of them), and
# prints the wall times (median of RUNS), MB/s, the ratio to curl and the
# API requests per file our client made.
#   bench/drive/run.sh BUILD_DIR [LARGE_MIB] [SMALL_COUNT] [RUNS] [get|put|all]
set -euo pipefail
BUILD="${1:?build folder}"
LARGE="${2:-1024}"
SMALL="${3:-1000}"
RUNS="${4:-3}"
SETS="${5:-all}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bench/drive/cx_drive_xfer"
TMP="$(mktemp -d)"
PID=""
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT

start_peer() {
  if [ -n "$PID" ]; then kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; fi
  rm -rf "$TMP/peer"; mkdir -p "$TMP/peer"
  /usr/bin/python3 "$ROOT/tests/peers/drive_peer.py" "$TMP/peer" --page-size 1000 > "$TMP/peer/out" 2>&1 &
  PID=$!
  for _ in $(seq 300); do grep -q READY "$TMP/peer/out" 2>/dev/null && break; sleep 0.1; done
  URL=$(sed -n 's/.*READY.* url=\([^ ]*\).*/\1/p' "$TMP/peer/out")
  [ -n "$URL" ] || { cat "$TMP/peer/out"; exit 1; }
}
ctl() { curl -sf -X "$1" "$URL/_ctl/$2" ${3:+-H 'Content-Type: application/json' -d "$3"}; }
token() {
  curl -sf "$URL/token" -d grant_type=refresh_token -d client_id=cx-client.apps.example \
    -d client_secret=cx-client-secret -d refresh_token=1//cx-refresh-token |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["access_token"])'
}
fill_root() {  # DIR: every file of DIR into the fake's root folder
  for f in "$1"/*; do ctl POST put "{\"path\": \"$(basename "$f")\", \"file\": \"$f\"}" > /dev/null; done
}
requests() { ctl GET stats | python3 -c 'import json,sys; d=json.load(sys.stdin); print(sum(v for k,v in d.items() if k!="token"))'; }

time_of() {  # command... -> seconds (median of RUNS); $PRE runs before each run, not timed
  local t=()
  for _ in $(seq "$RUNS"); do
    local s e
    if [ -n "${PRE:-}" ]; then eval "$PRE"; fi
    sync
    s=$(date +%s.%N); "$@" > "$TMP/last.log" 2>&1 || { echo "FAILED: $1: $(tail -3 "$TMP/last.log")" >&2; echo 0; return; }; e=$(date +%s.%N)
    t+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"
}
printf '%-10s %-9s %10s %10s %8s %12s\n' set tool seconds MB/s ratio requests/file
row() { printf '%-10s %-9s %10.2f %10.0f %8s %12s\n' "$1" "$2" "$3" "$(echo "$4 / ($3 + 0.000001) / 1000000" | bc -l)" "${5:-}" "${6:-}"; }
ratio() { echo "scale=2; $1 / ($2 + 0.000001)" | bc -l; }

mkdir -p "$TMP/large" "$TMP/small" "$TMP/dl"
head -c $((LARGE * 1048576)) /dev/urandom > "$TMP/large/large.bin"
for i in $(seq "$SMALL"); do head -c 1048576 /dev/urandom > "$TMP/small/f$i.bin"; done
bytes_l=$((LARGE * 1048576)); bytes_s=$((SMALL * 1048576))

# curl's config for the gets of every file of the fake's root folder.
get_config() {
  local tok; tok=$(token)
  ctl GET tree | python3 -c '
import json, sys
print("header = \"Authorization: Bearer %s\"" % sys.argv[3])
for it in json.load(sys.stdin):
    if not it["folder"]:
        print("url = \"%s/drive/v3/files/%s?alt=media&supportsAllDrives=true\"" % (sys.argv[1], it["id"]))
        print("output = \"%s/%s.curl\"" % (sys.argv[2], it["path"]))' "$URL" "$TMP/dl" "$tok" > "$TMP/get.conf"
}
# The multipart bodies (not timed), and their uploads by curl in one run.
make_bodies() {
  mkdir -p "$TMP/bodies"
  for f in "$1"/*; do
    local n; n=$(basename "$f")
    { printf -- '--cxbench\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n{"name":"%s","parents":["root"]}\r\n--cxbench\r\nContent-Type: application/octet-stream\r\n\r\n' "$n"
      cat "$f"; printf -- '\r\n--cxbench--'; } > "$TMP/bodies/$n"
  done
}
curl_small_put() {
  local tok; tok=$(token)
  for b in "$TMP"/bodies/*; do
    printf 'url = "%s/upload/drive/v3/files?uploadType=multipart&fields=id&supportsAllDrives=true"\ndata-binary = "@%s"\nheader = "Content-Type: multipart/related; boundary=cxbench"\nheader = "Authorization: Bearer %s"\noutput = "/dev/null"\nnext\n' "$URL" "$b" "$tok"
  done | sed '$d' > "$TMP/put.conf"
  curl -sf --config "$TMP/put.conf"
}
curl_large_put() {
  local tok loc; tok=$(token)
  loc=$(curl -sf -D - -o /dev/null -H "Authorization: Bearer $tok" -H 'Content-Type: application/json; charset=UTF-8' \
    -d '{"name":"large.bin","parents":["root"]}' "$URL/upload/drive/v3/files?uploadType=resumable&supportsAllDrives=true" |
    sed -n 's/^[Ll]ocation: //p' | tr -d '\r')
  curl -sf -X PUT -H "Authorization: Bearer $tok" -H "Content-Range: bytes 0-$((bytes_l - 1))/$bytes_l" \
    -T "$TMP/large/large.bin" -o /dev/null "$loc"
}

# Gets.
if [ "$SETS" != put ]; then
start_peer; fill_root "$TMP/large"
PRE="rm -f $TMP/dl/*; ctl POST stats > /dev/null"
to=$(time_of "$BIN" "$URL/drive/v3" get "$TMP/dl"); rq=$(requests)
cmp "$TMP/large/large.bin" "$TMP/dl/large.bin"
get_config; PRE="rm -f $TMP/dl/*"
tc=$(time_of curl -sf --config "$TMP/get.conf")
# curl with the check our client makes: the MD5 of each copy, in a pass of its own.
PRE=""; tm=$(echo "$tc + $(time_of sh -c "md5sum $TMP/dl/*.curl > /dev/null")" | bc)
row large-get ours "$to" $bytes_l "$(ratio "$tc" "$to")x" "$rq"
row large-get curl "$tc" $bytes_l
row large-get curl+md5 "$tm" $bytes_l "$(ratio "$tm" "$to")x"
start_peer; fill_root "$TMP/small"
PRE="rm -f $TMP/dl/*; ctl POST stats > /dev/null"
to=$(time_of "$BIN" "$URL/drive/v3" get "$TMP/dl"); rq=$(requests)
get_config; PRE="rm -f $TMP/dl/*"
tc=$(time_of curl -sf --config "$TMP/get.conf")
PRE=""; tm=$(echo "$tc + $(time_of sh -c "md5sum $TMP/dl/*.curl > /dev/null")" | bc)
row small-get ours "$to" $bytes_s "$(ratio "$to" "$tc")x" "$(echo "scale=2; $rq / $SMALL" | bc)"
row small-get curl "$tc" $bytes_s
row small-get curl+md5 "$tm" $bytes_s "$(ratio "$to" "$tm")x"
fi

# Puts: ours into a new folder per run, curl's beside each other.
if [ "$SETS" != get ]; then
start_peer; PRE="ctl POST stats > /dev/null"
to=$(time_of "$BIN" "$URL/drive/v3" put "$TMP/large"); rq=$(( $(requests) - 2 ))
tc=$(time_of curl_large_put)
row large-put ours "$to" $bytes_l "$(ratio "$tc" "$to")x" "$rq"
row large-put curl "$tc" $bytes_l
to=$(time_of "$BIN" "$URL/drive/v3" put "$TMP/small"); rq=$(( $(requests) - 2 ))
make_bodies "$TMP/small"
tc=$(time_of curl_small_put)
row small-put ours "$to" $bytes_s "$(ratio "$to" "$tc")x" "$(echo "scale=2; $rq / $SMALL" | bc)"
row small-put curl "$tc" $bytes_s
fi
echo "ratio: ours/curl time for the small sets, curl/ours time (throughput) for the large file"
