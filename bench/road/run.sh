#!/usr/bin/env bash
# The folder-to-folder main road against the tools a user would pick instead.
# Builds the fixture sets on disk, warms the page cache, then copies and moves
# each set with cp, rsync, rclone and cx_road (one cycle of one plain rule,
# as the service runs it), N runs each, and prints the medians.
#
#   bench/road/run.sh BUILD_DIR [--large-mib 1024] [--medium 1000] [--small 100000]
#                     [--runs 3] [--sets large,medium,small] [--modes copy,move] [--tmp DIR]
#                     [--tools cp,cp-durable,rsync,rclone,ours,ours-native,ours-hook]
#
# Sets: large = one file of --large-mib MiB; medium = --medium files of 1 MiB;
# small = --small files of 4 KiB in folders of 1,000.
# Moves: cp is "cp -r + rm -r" (mv alone would be a rename), rsync is
# "rsync -a --remove-source-files", rclone is "rclone move", ours is a move rule.
# The durable baseline of a move, "cp -r + sync + rm -r", is what a move that
# loses nothing on a power cut must at least do; moves are also given as a
# ratio to it. ours-hook is the same rule with an "On Destination" script hook
# (the template a new hook gets) run before each file; the table then gives
# its time as a ratio to the rule without it. The hook case on its own:
#   run.sh BUILD --sets small --small 10000 --tools cp,ours,ours-hook
set -euo pipefail

BUILD="${1:?usage: run.sh BUILD_DIR [options]}"
shift
LARGE_MIB=1024
MEDIUM=1000
SMALL=100000
RUNS=3
SETS=large,medium,small
MODES=copy,move
TMP_BASE=""
TOOLS=cp,cp-durable,rsync,rclone,ours,ours-native
while (($#)); do
  case "$1" in
    --large-mib) LARGE_MIB="$2"; shift 2 ;;
    --medium) MEDIUM="$2"; shift 2 ;;
    --small) SMALL="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --sets) SETS="$2"; shift 2 ;;
    --modes) MODES="$2"; shift 2 ;;
    --tmp) TMP_BASE="$2"; shift 2 ;;
    --tools) TOOLS="$2"; shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 1 ;;
  esac
done

BUILD="$(cd "$BUILD" && pwd)"
# shellcheck source=bench/road/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
OURS="$BUILD/bench/road/cx_road"
[[ -x "$OURS" ]] || { echo "run.sh: $OURS is not built (cmake --build $BUILD --target cx_road)" >&2; exit 1; }
need_tools rsync rclone python3
make_work "$BUILD" "$TMP_BASE" cx-road
trap 'rm -rf "$WORK"' EXIT
echo "work folder: $WORK ($(stat -f -c %T "$WORK")), $RUNS runs per tool, medians"

run_tool() {  # mode tool src dst
  local mode="$1" tool="$2" src="$3" dst="$4"
  case "$mode:$tool" in
    copy:cp) timed cp -r "$src" "$dst" ;;
    copy:rsync) timed rsync -a "$src/" "$dst/" ;;
    copy:rclone) timed rclone copy --config /dev/null "$src" "$dst" ;;
    copy:ours) timed "$OURS" --source "$src" --dest "$dst" --mode copy ;;
    move:cp) timed sh -c 'cp -r "$1" "$2" && rm -r "$1"' sh "$src" "$dst" ;;
    move:cp-durable) timed sh -c 'cp -r "$1" "$2" && sync && rm -r "$1"' sh "$src" "$dst" ;;
    move:rsync) timed rsync -a --remove-source-files "$src/" "$dst/" ;;
    move:rclone) timed rclone move --config /dev/null "$src" "$dst" ;;
    move:ours) timed "$OURS" --source "$src" --dest "$dst" --mode move ;;
    move:ours-native) timed "$OURS" --source "$src" --dest "$dst" --mode move --native ;;
    copy:ours-hook) timed "$OURS" --source "$src" --dest "$dst" --mode copy --hook ;;
    move:ours-hook) timed "$OURS" --source "$src" --dest "$dst" --mode move --hook ;;
  esac
}

# Checks that dst holds exactly what the fixture holds (not timed).
check_copy() {
  local fixture="$1" dst="$2" tool="$3"
  if ! diff -rq "$fixture" "$dst" > /dev/null; then
    echo "run.sh: $tool did not deliver the set intact" >&2
    exit 1
  fi
}

RESULTS="$WORK/results"
: > "$RESULTS"
IFS=, read -ra SET_LIST <<< "$SETS"
IFS=, read -ra MODE_LIST <<< "$MODES"
for set in "${SET_LIST[@]}"; do
  case "$set" in large | medium | small) ;; *) echo "run.sh: unknown set $set" >&2; exit 1 ;; esac
  echo "set $set: making the fixture" >&2
  make_set "$set" "$WORK/fixture/$set" "$LARGE_MIB" "$MEDIUM" "$SMALL"
  fixture="$WORK/fixture/$set"
  warm "$fixture"
  for mode in "${MODE_LIST[@]}"; do
    tools=""
    for tool in ${TOOLS//,/ }; do
      case "$tool" in
        cp-durable | ours-native) [[ "$mode" == move ]] && tools="$tools $tool" ;;
        *) tools="$tools $tool" ;;
      esac
    done
    for tool in $tools; do
      samples="$WORK/samples"
      : > "$samples"
      for ((r = 1; r <= RUNS; r++)); do
        dst="$WORK/dst"
        rm -rf "$dst" "$WORK/src"
        if [[ "$mode" == move ]]; then
          # A fresh source per run: the move consumes it.
          cp -r "$fixture" "$WORK/src"
          src="$WORK/src"
        else
          src="$fixture"
        fi
        [[ "$tool" == cp || "$tool" == cp-durable ]] || mkdir -p "$dst"
        run_tool "$mode" "$tool" "$src" "$dst" >> "$samples"
        check_copy "$fixture" "$dst" "$tool $mode"
        if [[ "$mode" == move ]] && [[ -n "$(find "$src" -type f -print -quit 2> /dev/null)" ]]; then
          echo "run.sh: $tool left files in the source after a move" >&2
          exit 1
        fi
      done
      wall=$(awk '{print $1}' "$samples" | median)
      cpu=$(awk '{print $2}' "$samples" | median)
      rss=$(awk '{print $3}' "$samples" | median)
      echo "$set $mode $tool $wall $cpu $rss" >> "$RESULTS"
      echo "  $set $mode $tool: ${wall} s" >&2
    done
  done
  rm -rf "$fixture" "$WORK/dst" "$WORK/src"
done

echo
awk '
  BEGIN { printf "| set | mode | tool | wall s | CPU s | peak RSS MiB | x cp | x durable | x cx_road |\n|---|---|---|---:|---:|---:|---:|---:|---:|\n" }
  { key = $1 " " $2; if ($3 == "cp") base[key] = $4; if ($3 == "cp-durable") durable[key] = $4; if ($3 == "ours") ours[key] = $4; row[NR] = $0 }
  END {
    for (i = 1; i <= NR; i++) {
      split(row[i], f, " ")
      key = f[1] " " f[2]
      ratio = (base[key] > 0) ? sprintf("%.2f", f[4] / base[key]) : "-"
      dratio = (f[2] == "move" && durable[key] > 0) ? sprintf("%.2f", f[4] / durable[key]) : "-"
      name = (f[3] == "cp" && f[2] == "move") ? "cp -r + rm -r" : (f[3] == "ours" ? "cx_road" : f[3])
      if (f[3] == "ours-native") name = "cx_road, native move"
      if (f[3] == "cp-durable") name = "cp -r + sync + rm -r"
      if (f[3] == "ours-hook") name = "cx_road, On Destination hook"
      oratio = (f[3] == "ours-hook" && ours[key] > 0) ? sprintf("%.2f", f[4] / ours[key]) : "-"
      printf "| %s | %s | %s | %.2f | %.2f | %.1f | %s | %s | %s |\n", f[1], f[2], name, f[4], f[5], f[6] / 1024, ratio, dratio, oratio
    }
  }' "$RESULTS"
