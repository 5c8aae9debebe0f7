#!/usr/bin/env bash
# Requests per second of the status page "/log?ruleid=1" (50 rules, 100-line
# run-time log, Basic credentials) with ab, beside python3 -m http.server
# serving that same page saved as a file, each without and with keep-alive.
#   bench/http_status/run.sh BUILD_DIR [REQUESTS] [CONCURRENCY]
set -euo pipefail
BUILD="${1:?build folder}"
N="${2:-20000}"
C="${3:-8}"
BIN="$BUILD/bench/http_status/bench_http_status"
TMP="$(mktemp -d)"
PY_PID=""
cleanup() {
  [[ -n "$PY_PID" ]] && kill "$PY_PID" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

mkfifo "$TMP/in"
"$BIN" < "$TMP/in" > "$TMP/port" &
exec 3> "$TMP/in"          # the server runs while this stays open
for _ in $(seq 1 100); do grep -q PORT "$TMP/port" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/PORT/ {print $2}' "$TMP/port")

mkdir "$TMP/www"
curl -s -u admin:pw -o "$TMP/www/log" "http://127.0.0.1:$PORT/log?ruleid=1"
SIZE=$(stat -c %s "$TMP/www/log")
PY_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$TMP/www" && exec python3 -m http.server --bind 127.0.0.1 "$PY_PORT" >/dev/null 2>&1) &
PY_PID=$!
for _ in $(seq 1 100); do curl -s -o /dev/null "http://127.0.0.1:$PY_PORT/log" && break; sleep 0.1; done

rps() {  # ab arguments -> requests per second
  ab -q -c "$C" -n "$N" "$@" 2>/dev/null | awk '/Requests per second/ {print $4}'
}
ours=$(rps -A admin:pw "http://127.0.0.1:$PORT/log?ruleid=1")
ours_k=$(rps -k -A admin:pw "http://127.0.0.1:$PORT/log?ruleid=1")
py=$(rps "http://127.0.0.1:$PY_PORT/log?ruleid=1")
py_k=$(rps -k "http://127.0.0.1:$PY_PORT/log?ruleid=1")

echo "page: $SIZE bytes, ab -c $C -n $N"
echo "status server      $ours req/s, keep-alive $ours_k req/s"
echo "python http.server $py req/s, keep-alive $py_k req/s"
echo "ratio              $(echo "$ours $py" | awk '{printf "%.1f", $1/$2}'), keep-alive $(echo "$ours_k $py_k" | awk '{printf "%.1f", $1/$2}')"
