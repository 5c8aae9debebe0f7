#!/usr/bin/env bash
# Fetches and delivers 1 x LARGE MiB and N x 1 MiB through s3rver
# (tests/peers/s3rver_peer.py) with our client doing what the S3 source and
# delivery do per object (bench/s3/cx_s3_xfer), beside rclone speaking to
# the same s3rver in the same run (--transfers 1; its default 4 for the
# small set and one stream per file for the large one beside), the tools
# of a set taking turns, and prints the wall times (median of RUNS), MB/s
# and the ratio to rclone --transfers 1.
#   bench/s3/run.sh BUILD_DIR [LARGE_MIB] [SMALL_COUNT] [RUNS]
set -euo pipefail
BUILD="${1:?build folder}"
LARGE="${2:-1024}"
SMALL="${3:-1000}"
RUNS="${4:-3}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$(cd "$BUILD" && pwd)/bench/s3/cx_s3_xfer"
TMP="$(mktemp -d)"
PID=""
cleanup() { [ -n "$PID" ] && kill "$PID" 2>/dev/null || true; rm -rf "$TMP"; }
trap cleanup EXIT

mkdir -p "$TMP/peer"
/usr/bin/python3 "$ROOT/tests/peers/s3rver_peer.py" "$TMP/peer" --bucket large --bucket small --bucket up \
  > "$TMP/peer/out" 2>"$TMP/peer/err" &
PID=$!
for _ in $(seq 600); do grep -q READY "$TMP/peer/out" 2>/dev/null && break; sleep 0.1; done
PORT=$(sed -n 's/.*READY port=\([0-9]*\).*/\1/p' "$TMP/peer/out")
[ -n "$PORT" ] || { cat "$TMP/peer/err"; exit 1; }
HOST="127.0.0.1:$PORT"
export RCLONE_CONFIG_S3R_TYPE=s3 RCLONE_CONFIG_S3R_PROVIDER=Other RCLONE_CONFIG_S3R_ACCESS_KEY_ID=S3RVER \
  RCLONE_CONFIG_S3R_SECRET_ACCESS_KEY=S3RVER RCLONE_CONFIG_S3R_ENDPOINT="http://$HOST" \
  RCLONE_CONFIG_S3R_FORCE_PATH_STYLE=true RCLONE_CONFIG_S3R_NO_CHECK_BUCKET=true
# A CA bundle named for the AWS SDK breaks rclone's transport; plain HTTP needs none.
unset AWS_CA_BUNDLE
RC=(rclone --config /dev/null)

# The tools of one set run by turns, RUNS times, so that the load of a busy
# machine falls on each alike: T[i] is the median of tool i.
# Usage: time_turns PRE CMD1 CMD2 ...  (PRE runs before each command, not timed)
time_turns() {
  local pre="$1"; shift
  local n=$# i r
  declare -a all
  for r in $(seq "$RUNS"); do
    for i in $(seq 0 $((n - 1))); do
      local cmd="${@:$((i + 1)):1}" s e
      eval "$pre"
      sync
      s=$(date +%s.%N)
      if ! bash -c "$cmd" > "$TMP/last.log" 2>&1; then echo "FAILED: $cmd: $(tail -3 "$TMP/last.log")" >&2; e=$s; else e=$(date +%s.%N); fi
      all[$((i * RUNS + r - 1))]=$(echo "$e - $s" | bc)
    done
  done
  T=()
  for i in $(seq 0 $((n - 1))); do
    T+=("$(printf '%s\n' "${all[@]:$((i * RUNS)):$RUNS}" | sort -n | sed -n "$(( (RUNS + 1) / 2 ))p")")
  done
}
printf '%-10s %-22s %10s %10s %8s\n' set tool seconds MB/s ratio
row() { printf '%-10s %-22s %10.2f %10.0f %8s\n' "$1" "$2" "$3" "$(echo "$4 / ($3 + 0.000001) / 1000000" | bc -l)" "${5:-}"; }
ratio() { echo "scale=2; $1 / ($2 + 0.000001)" | bc -l; }

mkdir -p "$TMP/large" "$TMP/small" "$TMP/dl"
head -c $((LARGE * 1048576)) /dev/urandom > "$TMP/large/large.bin"
for i in $(seq "$SMALL"); do head -c 1048576 /dev/urandom > "$TMP/small/f$i.bin"; done
bytes_l=$((LARGE * 1048576)); bytes_s=$((SMALL * 1048576))
# The sets in their buckets (not timed).
"${RC[@]}" copy --transfers 8 "$TMP/large" s3r:large
"${RC[@]}" copy --transfers 8 "$TMP/small" s3r:small

# Gets.
get="rm -rf $TMP/dl; mkdir -p $TMP/dl"
rc="rclone --config /dev/null copy --checkers 1"
time_turns "$get" "$BIN $HOST large get $TMP/dl" \
  "$rc --transfers 1 s3r:large $TMP/dl" "$rc --transfers 1 --multi-thread-streams 0 s3r:large $TMP/dl"
row large-get ours "${T[0]}" $bytes_l "$(ratio "${T[1]}" "${T[0]}")x"
row large-get "rclone --transfers 1" "${T[1]}" $bytes_l
row large-get "rclone, one stream" "${T[2]}" $bytes_l "$(ratio "${T[2]}" "${T[0]}")x"
time_turns "$get" "$BIN $HOST small get $TMP/dl" "$rc --transfers 1 s3r:small $TMP/dl" "$rc s3r:small $TMP/dl"
row small-get ours "${T[0]}" $bytes_s "$(ratio "${T[0]}" "${T[1]}")x"
row small-get "rclone --transfers 1" "${T[1]}" $bytes_s
row small-get "rclone (4 transfers)" "${T[2]}" $bytes_s

# Puts: each run to keys of its own, so that every object is new.
time_turns : "$BIN $HOST up put $TMP/large ours-l\$RANDOM\$RANDOM" \
  "$rc --transfers 1 $TMP/large s3r:up/rc-l\$RANDOM\$RANDOM"
row large-put ours "${T[0]}" $bytes_l "$(ratio "${T[1]}" "${T[0]}")x"
row large-put "rclone --transfers 1" "${T[1]}" $bytes_l
time_turns : "$BIN $HOST up put $TMP/small ours-s\$RANDOM\$RANDOM" \
  "$rc --transfers 1 $TMP/small s3r:up/rc-s\$RANDOM\$RANDOM" "$rc $TMP/small s3r:up/r4-s\$RANDOM\$RANDOM"
row small-put ours "${T[0]}" $bytes_s "$(ratio "${T[0]}" "${T[1]}")x"
row small-put "rclone --transfers 1" "${T[1]}" $bytes_s
row small-put "rclone (4 transfers)" "${T[2]}" $bytes_s
echo "ratio: large = rclone's time / ours (goal >= 0.9); small = our time / rclone --transfers 1 (goal <= 1.0)"
