#!/usr/bin/env bash
# Downloads 1 x LARGE MiB (lftp get) and N x 1 MiB (lftp mirror) from our
# built-in FTP server and from proftpd serving the same files, plain and
# with explicit TLS, and prints the medians of RUNS and our time as a
# multiple of proftpd's.
#   bench/ftp_server/run.sh BUILD_DIR [LARGE_MIB] [SMALL_COUNT] [RUNS]
set -euo pipefail
BUILD="${1:?build folder}"
LARGE="${2:-1024}"
SMALL="${3:-1000}"
RUNS="${4:-3}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
HOST="$(cd "$BUILD" && pwd)/bench/ftp_server/cx_ftpsrv_host"
TMP="$(mktemp -d)"
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$TMP"
}
trap cleanup EXIT
chmod 755 "$TMP"

start_proftpd() {  # tls -> PORT (not in a subshell: the peer must stay ours to stop)
  local dir="$TMP/peer_$1"
  mkdir -p "$dir"
  /usr/bin/python3 "$ROOT/tests/peers/proftpd_peer.py" "$dir" --tls "$1" > "$dir/out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 300); do grep -q READY "$dir/out" 2>/dev/null && break; sleep 0.1; done
  PORT=$(sed -n 's/READY port=//p' "$dir/out")
}

start_ours() {  # home sectype cert key -> PORT
  local out="$TMP/ours_$2.out"
  mkfifo "$TMP/ours_$2.in"
  "$HOST" "$1" 0 "$2" "${3:-}" "${4:-}" < "$TMP/ours_$2.in" > "$out" 2>&1 &
  PIDS+=($!)
  exec {keep}> "$TMP/ours_$2.in"  # holds its standard input open
  for _ in $(seq 300); do grep -q READY "$out" 2>/dev/null && break; sleep 0.1; done
  PORT=$(sed -n 's/READY port=//p' "$out")
}

time_of() {  # command... -> seconds (median of RUNS); $PRE runs before each run, not timed
  local t=()
  for _ in $(seq "$RUNS"); do
    local s e
    if [ -n "${PRE:-}" ]; then eval "$PRE"; fi
    sync
    s=$(date +%s.%N); "$@" > /dev/null 2>&1 || { echo "FAILED: $*" >&2; echo 0; return; }; e=$(date +%s.%N)
    t+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"
}

printf '%-9s %-7s %-9s %10s %10s %8s\n' tls set server seconds MB/s ratio
made=""
for tls in none explicit; do
  start_proftpd "$tls"; pport=$PORT
  home="$TMP/peer_$tls/home"
  if [ -z "$made" ]; then
    head -c $((LARGE * 1048576)) /dev/urandom > "$home/large.bin"
    mkdir -p "$home/small"
    for i in $(seq "$SMALL"); do head -c 1048576 /dev/urandom > "$home/small/f$i.bin"; done
    made="$home"
  else
    cp -al "$made/large.bin" "$made/small" "$home/"  # the same files, no second copy on disk
  fi
  chown -R 65534:65534 "$home"
  cat "$home/large.bin" "$home"/small/* > /dev/null  # warm page cache
  ca="$TMP/peer_$tls/server.crt"
  sectype=0; [ "$tls" = explicit ] && sectype=2
  start_ours "$home" "$sectype" "$TMP/peer_$tls/server.crt" "$TMP/peer_$tls/server.key"; oport=$PORT
  force=$([ "$tls" = none ] && echo false || echo true)
  set_="set ssl:ca-file $ca; set ssl:check-hostname false; set ftp:ssl-force $force; set ftp:ssl-allow $force; set ftp:ssl-protect-data true; set net:max-retries 1; set xfer:clobber on"
  dl="$TMP/dl"; mkdir -p "$dl"
  for set in large small; do
    declare -A secs=()
    for server in proftpd ours; do
      port=$([ $server = ours ] && echo "$oport" || echo "$pport")
      if [ $set = large ]; then
        PRE="rm -f $dl/large.bin"
        secs[$server]=$(time_of lftp -u cx,secret -p "$port" -e "$set_; get large.bin -o $dl/large.bin; quit" 127.0.0.1)
        cmp "$home/large.bin" "$dl/large.bin"; rm -f "$dl/large.bin"
        bytes=$((LARGE * 1048576))
      else
        PRE="rm -rf $dl/small"
        secs[$server]=$(time_of lftp -u cx,secret -p "$port" -e "$set_; mirror small $dl/small; quit" 127.0.0.1)
        diff -r "$home/small" "$dl/small" > /dev/null; rm -rf "$dl/small"
        bytes=$((SMALL * 1048576))
      fi
      ratio=$(echo "${secs[$server]} / ${secs[proftpd]}" | bc -l)
      printf '%-9s %-7s %-9s %10.2f %10.0f %8.2f\n' "$tls" "$set" "$server" "${secs[$server]}" \
        "$(echo "$bytes / (${secs[$server]} + 0.000001) / 1000000" | bc -l)" "$ratio"
    done
    unset secs
  done
done
