#!/usr/bin/env bash
# Downloads and uploads 1 x 1 GiB and N x 1 MiB through a local proftpd with
# our client (bench/ftp/cx_ftp_xfer), lftp (get / mirror -P) and curl, plain
# and with TLS, and prints the wall times (median of RUNS) and MB/s.
#   bench/ftp/run.sh BUILD_DIR [LARGE_MIB] [SMALL_COUNT] [RUNS]
set -euo pipefail
BUILD="${1:?build folder}"
LARGE="${2:-1024}"
SMALL="${3:-1000}"
RUNS="${4:-3}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bench/ftp/cx_ftp_xfer"
TMP="$(mktemp -d)"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$TMP"; }
trap cleanup EXIT
trap "exit 1" INT TERM
chmod 755 "$TMP"

start_peer() {  # tls -> port; runs in a subshell, so the pid goes through a file
  local dir="$TMP/peer_$1"
  mkdir -p "$dir"
  /usr/bin/python3 "$ROOT/tests/peers/proftpd_peer.py" "$dir" --tls "$1" > "$dir/out" 2>&1 &
  echo $! > "$dir/pid"
  for _ in $(seq 300); do grep -q READY "$dir/out" 2>/dev/null && break; sleep 0.1; done
  sed -n 's/READY port=//p' "$dir/out"
}

time_of() {  # command... -> seconds (median of RUNS); $PRE runs before each run, not timed
  local t=()
  for _ in $(seq "$RUNS"); do
    local s e
    if [ -n "${PRE:-}" ]; then eval "$PRE"; fi
    sync
    s=$(date +%s.%N); "$@" > /dev/null 2>&1 || { echo "FAILED: $1" >&2; echo 0; return; }; e=$(date +%s.%N)
    t+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${t[@]}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p"
}

printf '%-8s %-10s %-22s %10s %10s\n' tls set tool seconds MB/s
for tls in none explicit; do
  port=$(start_peer "$tls")
  PIDS+=("$(cat "$TMP/peer_$tls/pid")")
  home="$TMP/peer_$tls/home"
  head -c $((LARGE * 1024 * 1024)) /dev/urandom > "$home/large.bin"
  mkdir -p "$home/small" "$TMP/up_$tls/small"
  for i in $(seq "$SMALL"); do head -c 1048576 /dev/urandom > "$home/small/f$i.bin"; done
  cp "$home"/small/* "$TMP/up_$tls/small/"; cp "$home/large.bin" "$TMP/up_$tls/"
  chown -R 65534:65534 "$home"
  ca="$TMP/peer_$tls/server.crt"
  lftpset="set ssl:ca-file $ca; set ftp:ssl-force $([ $tls = none ] && echo false || echo true); set ftp:ssl-allow $([ $tls = none ] && echo false || echo true); set ftp:ssl-protect-data true; set net:max-retries 1; set xfer:clobber on"
  curlssl=$([ $tls = none ] && echo "" || echo "--ssl-reqd --cacert $ca")
  names=$(cd "$home" && ls -d small/*)
  dl="$TMP/dl_$tls"; mkdir -p "$dl/small"
  bytes_l=$((LARGE * 1048576)); bytes_s=$((SMALL * 1048576))
  row() { printf '%-8s %-10s %-22s %10.2f %10.0f\n' "$tls" "$1" "$2" "$3" "$(echo "$4 / ($3 + 0.000001) / 1000000" | bc -l)"; }
  # Each tool's copy is checked and removed before the next one runs (and
  # every run starts without it), so the disk holds one downloaded set at a time.
  PRE="rm -rf $dl/large.*"
  t=$(time_of "$BIN" "$port" "$tls" "$ca" get "$dl" large.bin); row large-get ours "$t" $bytes_l
  cmp "$home/large.bin" "$dl/large.bin"; rm -f "$dl/large.bin"
  t=$(time_of lftp -u cx,secret -p "$port" -e "$lftpset; get large.bin -o $dl/large.lftp; quit" localhost); row large-get "lftp get" "$t" $bytes_l
  rm -f "$dl/large.lftp"
  # Ours flushes the copy to the disk before it takes its name; lftp leaves
  # it in the page cache. The same work for lftp: its copy flushed after.
  t=$(time_of sh -c "lftp -u cx,secret -p $port -e '$lftpset; get large.bin -o $dl/large.lftp; quit' localhost && sync $dl/large.lftp"); row large-get "lftp get + sync" "$t" $bytes_l
  rm -f "$dl/large.lftp"
  t=$(time_of curl -s $curlssl -o "$dl/large.curl" "ftp://cx:secret@localhost:$port/large.bin"); row large-get curl "$t" $bytes_l
  rm -f "$dl/large.curl"
  PRE="rm -rf $dl/small $dl/small.lftp $dl/small.lftp4; mkdir -p $dl/small"
  # shellcheck disable=SC2086
  t=$(time_of "$BIN" "$port" "$tls" "$ca" get "$dl" $names); row small-get "ours, file by file" "$t" $bytes_s
  cmp "$home/small/f1.bin" "$dl/small/f1.bin"; rm -rf "$dl/small"; mkdir -p "$dl/small"
  t=$(time_of "$BIN" "$port" "$tls" "$ca" mget "$dl" small); row small-get "ours, DownloadFiles" "$t" $bytes_s
  cmp "$home/small/f$SMALL.bin" "$dl/small/f$SMALL.bin"; rm -rf "$dl/small"; mkdir -p "$dl/small"
  t=$(time_of lftp -u cx,secret -p "$port" -e "$lftpset; mirror small $dl/small.lftp; quit" localhost); row small-get "lftp mirror" "$t" $bytes_s
  rm -rf "$dl/small.lftp"
  t=$(time_of lftp -u cx,secret -p "$port" -e "$lftpset; mirror -P 4 small $dl/small.lftp4; quit" localhost); row small-get "lftp mirror -P 4" "$t" $bytes_s
  rm -rf "$dl/small.lftp4"
  # Uploads go to fresh names under up/ on the server, for every tool.
  PRE="rm -rf $home/up; mkdir -p $home/up/small; chown -R 65534:65534 $home/up"
  t=$(CX_FTP_PUT_DIR=up time_of "$BIN" "$port" "$tls" "$ca" put "$TMP/up_$tls" large.bin); row large-put ours "$t" $bytes_l
  t=$(time_of lftp -u cx,secret -p "$port" -e "$lftpset; put $TMP/up_$tls/large.bin -o up/large.bin; quit" localhost); row large-put "lftp put" "$t" $bytes_l
  # shellcheck disable=SC2086
  t=$(CX_FTP_PUT_DIR=up time_of "$BIN" "$port" "$tls" "$ca" put "$TMP/up_$tls" $names); row small-put ours "$t" $bytes_s
  t=$(time_of lftp -u cx,secret -p "$port" -e "$lftpset; mirror -R $TMP/up_$tls/small up/small; quit" localhost); row small-put "lftp mirror -R" "$t" $bytes_s
  PRE=""
  rm -rf "$home" "$dl" "$TMP/up_$tls"
done
