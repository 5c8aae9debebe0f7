#!/usr/bin/env bash
# Fetches and delivers 1 x LARGE MiB and N x 1 MiB through a local apache
# with mod_dav (tests/peers/apache_peer.py, Basic login) with our client
# doing what the WebDAV source and delivery do per file
# (bench/webdav/cx_webdav_xfer; "flushed" rows: copies flushed one by one,
# as for copies that file memory remembers at once), against curl (the large file) and rclone
# WebDAV with --transfers 1 (the small files), and prints the wall times
# (median of RUNS), MB/s and the ratio to the peer tool.
#   bench/webdav/run.sh BUILD_DIR [LARGE_MIB] [SMALL_COUNT] [RUNS]
set -euo pipefail
BUILD="${1:?build folder}"
LARGE="${2:-1024}"
SMALL="${3:-1000}"
RUNS="${4:-3}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bench/webdav/cx_webdav_xfer"
TMP="$(mktemp -d)"
PID=""
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT
chmod 755 "$TMP"

peer="$TMP/peer"; mkdir -p "$peer"
/usr/bin/python3 "$ROOT/tests/peers/apache_peer.py" "$peer" --auth basic > "$peer/out" 2>&1 &
PID=$!
for _ in $(seq 300); do grep -q READY "$peer/out" 2>/dev/null && break; sleep 0.1; done
value() { sed -n "s/.*READY.* $1=\([^ ]*\).*/\1/p" "$peer/out"; }
port=$(value port); dav=$(value dav)
[ -n "$port" ] || { cat "$peer/out"; exit 1; }
url="http://127.0.0.1:$port/dav/"
own() { if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$@"; fi; }
rconf="$TMP/rclone.conf"
printf '[dav]\ntype = webdav\nurl = %s\nvendor = other\nuser = cx\npass = %s\n' "$url" "$(rclone obscure secret)" > "$rconf"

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

head -c $((LARGE * 1024 * 1024)) /dev/urandom > "$dav/large.bin"
mkdir -p "$dav/small" "$TMP/up/small"
for i in $(seq "$SMALL"); do head -c 1048576 /dev/urandom > "$dav/small/f$i.bin"; done
cp "$dav"/small/* "$TMP/up/small/"
own "$dav"
names=$(cd "$dav" && ls -d small/*)
dl="$TMP/dl"; mkdir -p "$dl"
bytes_l=$((LARGE * 1048576)); bytes_s=$((SMALL * 1048576))
printf '%-10s %-28s %10s %10s %8s\n' set tool seconds MB/s ratio
row() { printf '%-10s %-28s %10.2f %10.0f %8s\n' "$1" "$2" "$3" "$(echo "$4 / ($3 + 0.000001) / 1000000" | bc -l)" "${5:-}"; }
ratio() { echo "scale=2; $1 / ($2 + 0.000001)" | bc -l; }

PRE="rm -rf $dl/large.*"
to=$(time_of "$BIN" "$url" cx secret get "$dl" large.bin)
cmp "$dav/large.bin" "$dl/large.bin"
ts=$(time_of "$BIN" "$url" cx secret getsync "$dl" large.bin)
tc=$(time_of curl -sf -u cx:secret -o "$dl/large.curl" "${url}large.bin")
row large-get ours "$to" $bytes_l "$(ratio "$tc" "$to")x"
row large-get "ours, flushed" "$ts" $bytes_l "$(ratio "$tc" "$ts")x"
row large-get "curl" "$tc" $bytes_l
rm -f "$dl"/large.*
PRE="rm -rf $dl/small $dl/small.rclone"
# shellcheck disable=SC2086
to=$(time_of "$BIN" "$url" cx secret get "$dl" $names)
cmp "$dav/small/f1.bin" "$dl/small/f1.bin"
# shellcheck disable=SC2086
ts=$(time_of "$BIN" "$url" cx secret getsync "$dl" $names)
tr=$(time_of rclone --config "$rconf" copy --transfers 1 --checkers 1 dav:small "$dl/small.rclone")
row small-get ours "$to" $bytes_s "$(ratio "$to" "$tr")x"
row small-get "ours, flushed" "$ts" $bytes_s "$(ratio "$ts" "$tr")x"
row small-get "rclone --transfers 1" "$tr" $bytes_s
rm -rf "$dl"
cp "$dav/large.bin" "$TMP/up/large.bin"; rm -f "$dav/large.bin"
PRE="rm -rf $dav/up; mkdir -p $dav/up; own $dav/up"
to=$(time_of "$BIN" "${url}up/" cx secret put "$TMP/up" large.bin)
cmp "$TMP/up/large.bin" "$dav/up/large.bin"
tc=$(time_of curl -sf -u cx:secret -T "$TMP/up/large.bin" "${url}up/large.curl")
row large-put ours "$to" $bytes_l "$(ratio "$tc" "$to")x"
row large-put "curl -T" "$tc" $bytes_l
# shellcheck disable=SC2086
to=$(time_of "$BIN" "${url}up/" cx secret put "$TMP/up" $names)
cmp "$TMP/up/small/f1.bin" "$dav/up/small/f1.bin"
tr=$(time_of rclone --config "$rconf" copy --transfers 1 --checkers 1 "$TMP/up/small" dav:up/small)
row small-put ours "$to" $bytes_s "$(ratio "$to" "$tr")x"
row small-put "rclone --transfers 1" "$tr" $bytes_s
echo "ratio: large = curl's time / ours (goal >= 0.95); small = our time / rclone's (goal <= 1.0)"
