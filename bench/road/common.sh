# Helpers shared by the road benchmarks (bench/road/run.sh, bench/protocol/run.sh):
# the work folder on disk, the fixture sets, the page-cache warm-up, timed runs
# under GNU time and medians. Source it; it defines functions and nothing runs.

# The fixtures live on disk: a tmpfs would measure memory copies, not the road.
on_disk() { [[ -d "$1" && "$(stat -f -c %T "$1")" != "tmpfs" ]]; }

# make_work BUILD TMP_BASE PREFIX -> sets WORK (a fresh folder on disk, removed on exit).
make_work() {
  local build="$1" base="$2" prefix="$3"
  if [[ -z "$base" ]]; then
    if [[ -n "${TMPDIR:-}" ]] && on_disk "$TMPDIR"; then base="$TMPDIR"; else base="$build"; fi
  fi
  on_disk "$base" || { echo "run.sh: $base is not a folder on disk" >&2; exit 1; }
  WORK="$(mktemp -d -p "$base" "$prefix.XXXXXX")"
  chmod 755 "$WORK"
}

need_tools() {
  [[ -x /usr/bin/time ]] || { echo "run.sh: GNU time is missing (scripts/install-deps)" >&2; exit 1; }
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/install-deps)" >&2; exit 1; }
  done
}

# make_set NAME DIR LARGE_MIB MEDIUM SMALL: large = one file of LARGE_MIB MiB,
# medium = MEDIUM files of 1 MiB, small = SMALL files of 4 KiB in folders of 1,000.
make_set() {
  local dir="$2"
  mkdir -p "$dir"
  python3 - "$1" "$dir" "$3" "$4" "$5" <<'PY'
import os, sys
name, root, large_mib, medium, small = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
chunk = os.urandom(1 << 20)
def write(path, size):
    with open(path, "wb") as f:
        while size > 0:
            n = min(size, len(chunk))
            f.write(chunk[:n])
            size -= n
if name == "large":
    write(os.path.join(root, "large.bin"), large_mib << 20)
elif name == "medium":
    for i in range(medium):
        # Each file differs, so no file system can share blocks between them.
        with open(os.path.join(root, f"m{i:05d}.bin"), "wb") as f:
            f.write(i.to_bytes(8, "little") + chunk[8:])
elif name == "small":
    for i in range(small):
        folder = os.path.join(root, f"d{i // 1000:04d}")
        if i % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"s{i:06d}.dat"), "wb") as f:
            f.write(i.to_bytes(8, "little") + chunk[8:4096])
PY
}

warm() { find "$1" -type f -print0 | xargs -0 -r cat > /dev/null; }

# timed COMMAND... -> "wall cpu rss_kib" of one run (after a sync, not timed);
# a failed run ends the script with the command's output.
timed() {
  local out="$WORK/time.out"
  sync
  if ! /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" > "$WORK/cmd.log" 2>&1; then
    echo "run.sh: failed: $*" >&2
    tail -20 "$WORK/cmd.log" >&2
    exit 1
  fi
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$out"
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }
