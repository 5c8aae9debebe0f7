#!/usr/bin/env bash
# Fetches and delivers 1 x LARGE MiB and N x 1 MiB through a local sshd
# (tests/peers/sshd_peer.py) with our client doing what the SFTP source and
# delivery do per file (bench/sftp/cx_sftp_xfer; downloads flushed, and
# unflushed as a download copy under the boot marker), against OpenSSH's
# `sftp -b` and `scp`, and prints the wall times (median of RUNS) and MB/s. Uploads run
# as a move's delivery (files flushed on the server on a second session
# while the next ones go and waited for in batches of 100, as the rule's
# batches do; the same batches flushed on the uploading session; each file
# flushed on its own) and as a copy's (no flush, as `sftp put`).
#   bench/sftp/run.sh BUILD_DIR [LARGE_MIB] [SMALL_COUNT] [RUNS]
set -euo pipefail
BUILD="${1:?build folder}"
LARGE="${2:-1024}"
SMALL="${3:-1000}"
RUNS="${4:-3}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bench/sftp/cx_sftp_xfer"
TMP="$(mktemp -d)"
PID=""
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT
chmod 755 "$TMP"

peer="$TMP/peer"; mkdir -p "$peer"
/usr/bin/python3 "$ROOT/tests/peers/sshd_peer.py" "$peer" > "$peer/out" 2>&1 &
PID=$!
for _ in $(seq 300); do grep -q READY "$peer/out" 2>/dev/null && break; sleep 0.1; done
value() { sed -n "s/.*READY.* $1=\([^ ]*\).*/\1/p" "$peer/out"; }
port=$(value port); user=$(value user); key=$(value key); home=$(value root)
[ -n "$port" ] || { cat "$peer/out"; exit 1; }
known="$TMP/known_hosts"
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 < "$(value hostkey)")" > "$known"
ssh_opts=(-o BatchMode=yes -o UserKnownHostsFile="$known" -o StrictHostKeyChecking=yes -i "$key" -P "$port")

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

head -c $((LARGE * 1024 * 1024)) /dev/urandom > "$home/large.bin"
mkdir -p "$home/small" "$TMP/up/small"
for i in $(seq "$SMALL"); do head -c 1048576 /dev/urandom > "$home/small/f$i.bin"; done
cp "$home"/small/* "$TMP/up/small/"; cp "$home/large.bin" "$TMP/up/"
names=$(cd "$home" && ls -d small/*)
dl="$TMP/dl"; mkdir -p "$dl/small"
bytes_l=$((LARGE * 1048576)); bytes_s=$((SMALL * 1048576))
printf '%-10s %-26s %10s %10s\n' set tool seconds MB/s
row() { printf '%-10s %-26s %10.2f %10.0f\n' "$1" "$2" "$3" "$(echo "$4 / ($3 + 0.000001) / 1000000" | bc -l)"; }
batch() { printf '%s\n' "$@" > "$TMP/batch"; echo "$TMP/batch"; }

PRE="rm -rf $dl/large.*"
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" get "$dl" "$home" large.bin); row large-get ours "$t" $bytes_l
cmp "$home/large.bin" "$dl/large.bin"; rm -f "$dl/large.bin"
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" fetch "$dl" "$home" large.bin); row large-get "ours (unflushed)" "$t" $bytes_l
cmp "$home/large.bin" "$dl/large.bin"; rm -f "$dl/large.bin"
t=$(time_of sftp "${ssh_opts[@]}" -b "$(batch "get $home/large.bin $dl/large.sftp")" "$user@127.0.0.1"); row large-get "sftp -b get" "$t" $bytes_l
t=$(time_of sftp "${ssh_opts[@]}" -c aes128-gcm@openssh.com -b "$TMP/batch" "$user@127.0.0.1"); row large-get "sftp -b get (aes128-gcm)" "$t" $bytes_l
t=$(time_of scp "${ssh_opts[@]}" -q "$user@127.0.0.1:$home/large.bin" "$dl/large.scp"); row large-get "scp" "$t" $bytes_l
rm -f "$dl"/large.*
PRE="rm -rf $dl/small $dl/small.sftp $dl/small.scp; mkdir -p $dl/small"
# shellcheck disable=SC2086
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" get "$dl" "$home" $names); row small-get ours "$t" $bytes_s
cmp "$home/small/f1.bin" "$dl/small/f1.bin"
# shellcheck disable=SC2086
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" fetch "$dl" "$home" $names); row small-get "ours (unflushed)" "$t" $bytes_s
cmp "$home/small/f1.bin" "$dl/small/f1.bin"
t=$(time_of sftp "${ssh_opts[@]}" -b "$(batch "get -r $home/small $dl/small.sftp")" "$user@127.0.0.1"); row small-get "sftp -b get -r" "$t" $bytes_s
t=$(time_of scp "${ssh_opts[@]}" -q -r "$user@127.0.0.1:$home/small" "$dl/small.scp"); row small-get "scp -r" "$t" $bytes_s
rm -rf "$dl"
PRE="rm -rf $home/up; mkdir -p $home/up/small"
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" put "$TMP/up" "$home/up" large.bin); row large-put "ours (move, flushed)" "$t" $bytes_l
cmp "$home/large.bin" "$home/up/large.bin"
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" copy "$TMP/up" "$home/up" large.bin); row large-put "ours (copy)" "$t" $bytes_l
cmp "$home/large.bin" "$home/up/large.bin"
t=$(time_of sftp "${ssh_opts[@]}" -b "$(batch "put $TMP/up/large.bin $home/up/large.bin")" "$user@127.0.0.1"); row large-put "sftp -b put" "$t" $bytes_l
t=$(time_of scp "${ssh_opts[@]}" -q "$TMP/up/large.bin" "$user@127.0.0.1:$home/up/large.bin"); row large-put "scp" "$t" $bytes_l
# shellcheck disable=SC2086
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" put "$TMP/up" "$home/up" $names); row small-put "ours (move, batch flush)" "$t" $bytes_s
cmp "$home/small/f1.bin" "$home/up/small/f1.bin"
# shellcheck disable=SC2086
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" put-one-session "$TMP/up" "$home/up" $names); row small-put "ours (move, one session)" "$t" $bytes_s
cmp "$home/small/f1.bin" "$home/up/small/f1.bin"
# shellcheck disable=SC2086
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" put-each "$TMP/up" "$home/up" $names); row small-put "ours (move, each flushed)" "$t" $bytes_s
cmp "$home/small/f1.bin" "$home/up/small/f1.bin"
# shellcheck disable=SC2086
t=$(time_of "$BIN" "$port" "$user" "$key" "$known" copy "$TMP/up" "$home/up" $names); row small-put "ours (copy)" "$t" $bytes_s
cmp "$home/small/f1.bin" "$home/up/small/f1.bin"
PRE="rm -rf $home/up; mkdir -p $home/up"
t=$(time_of sftp "${ssh_opts[@]}" -b "$(batch "put -r $TMP/up/small $home/up/small")" "$user@127.0.0.1"); row small-put "sftp -b put -r" "$t" $bytes_s
t=$(time_of scp "${ssh_opts[@]}" -q -r "$TMP/up/small" "$user@127.0.0.1:$home/up/small"); row small-put "scp -r" "$t" $bytes_s
