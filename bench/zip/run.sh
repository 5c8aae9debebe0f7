#!/usr/bin/env bash
# Packing with the ZIP destination against `zip -r -6` on the same files, side
# by side in one run: 1,000 files of 1 MiB of text and one file of 1 GiB of
# text (both compressible like logs), N runs each, medians printed.
#
#   bench/zip/run.sh BUILD_DIR [--medium 1000] [--large-mib 1024] [--runs 3] [--tmp DIR]
#
# Ours is one cycle of a copy rule whose ZIP destination packs the whole source
# into one archive (Deflate, normal level = zlib level 6), started, loaded and
# run as the service does; its archive is flushed to the disk before it takes
# its name, zip's is not. Every archive is checked with `unzip -tq` (not timed).
set -euo pipefail

BUILD="${1:?usage: run.sh BUILD_DIR [options]}"
shift
MEDIUM=1000
LARGE_MIB=1024
RUNS=3
TMP_BASE=""
while (($#)); do
  case "$1" in
    --medium) MEDIUM="$2"; shift 2 ;;
    --large-mib) LARGE_MIB="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --tmp) TMP_BASE="$2"; shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 1 ;;
  esac
done
BUILD="$(cd "$BUILD" && pwd)"
OURS="$BUILD/bench/zip/cx_zip"
[[ -x "$OURS" ]] || { echo "run.sh: $OURS is not built (cmake --build $BUILD --target cx_zip)" >&2; exit 1; }
for tool in zip unzip python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
on_disk() { [[ -d "$1" && "$(stat -f -c %T "$1")" != "tmpfs" ]]; }
if [[ -z "$TMP_BASE" ]]; then
  if [[ -n "${TMPDIR:-}" ]] && on_disk "$TMPDIR"; then TMP_BASE="$TMPDIR"; else TMP_BASE="$BUILD"; fi
fi
WORK="$(mktemp -d -p "$TMP_BASE" cx-zip.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

# Text that packs about 3:1, like logs: lines of words drawn at random.
python3 - "$WORK" "$MEDIUM" "$LARGE_MIB" <<'PY'
import os, random, sys
work, medium, large = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(39)
words = ["".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))) for _ in range(5000)]
def block():
    out, size = [], 0
    while size < 1 << 20:
        line = "%08d %s\n" % (rnd.randint(0, 99999999), " ".join(rnd.choice(words) for _ in range(12)))
        out.append(line); size += len(line)
    return "".join(out).encode()[: 1 << 20]
blocks = [block() for _ in range(16)]
os.makedirs(f"{work}/medium/src")
for i in range(medium):
    d = f"{work}/medium/src/d{i // 100}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i:04d}.log", "wb") as f: f.write(blocks[i % 16])
os.makedirs(f"{work}/large/src")
with open(f"{work}/large/src/big.log", "wb") as f:
    for i in range(large): f.write(blocks[(i * 7) % 16])
PY

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf "| set | tool | wall s | CPU s | peak RSS MiB | archive MiB | x zip |\n|---|---|---:|---:|---:|---:|---:|\n"
for set in medium large; do
  src="$WORK/$set/src"
  cat $(find "$src" -type f) >/dev/null  # warm the page cache
  declare -A wall=() cpu=() rss=() size=()
  for tool in zip ours; do
    walls=() cpus=() rsss=()
    for ((r = 0; r < RUNS; r++)); do
      out="$WORK/$set/out-$tool"
      rm -rf "$out"; mkdir -p "$out"; sync
      if [[ $tool == zip ]]; then
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/t" bash -c "cd '$src' && zip -r -6 -q '$out/bench.zip' ."
      else
        /usr/bin/time -f "%e %U %S %M" -o "$WORK/t" "$OURS" --source "$src" --dest "$out" --single 2>/dev/null
      fi
      read -r e u s m < <(tail -1 "$WORK/t")
      walls+=("$e"); cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN {print u + s}')"); rsss+=("$m")
      unzip -tq "$out/bench.zip" >/dev/null || { echo "run.sh: $tool's archive of $set does not test clean" >&2; exit 1; }
    done
    wall[$tool]=$(printf "%s\n" "${walls[@]}" | median)
    cpu[$tool]=$(printf "%s\n" "${cpus[@]}" | median)
    rss[$tool]=$(printf "%s\n" "${rsss[@]}" | median)
    size[$tool]=$(stat -c %s "$WORK/$set/out-$tool/bench.zip")
  done
  for tool in zip ours; do
    name=$([[ $tool == zip ]] && echo "zip -r -6" || echo "cx_zip (ZIP destination)")
    awk -v set="$set" -v name="$name" -v w="${wall[$tool]}" -v c="${cpu[$tool]}" -v m="${rss[$tool]}" \
      -v z="${size[$tool]}" -v base="${wall[zip]}" \
      'BEGIN {printf "| %s | %s | %.2f | %.2f | %.1f | %.1f | %.2f |\n", set, name, w, c, m / 1024, z / 1048576, w / base}'
  done
done
