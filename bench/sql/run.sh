#!/usr/bin/env bash
# An SQLite table of N rows x 6 columns exported to one CSV file: one cycle
# of a stored SQL rule (cx_sql_road, as the service runs it), directly and
# through the SQLite ODBC driver, beside sqlite3 -csv into a file, in one
# run. Prints the medians of wall time and peak RSS and the ratio to
# sqlite3's time. The fixtures are removed at the end.
#
# Usage: bench/sql/run.sh BUILD_DIR [--rows 10000,1000000] [--runs 3] [--tmp DIR] [--no-odbc]
set -euo pipefail
BUILD=${1:?usage: run.sh BUILD_DIR [--rows N,N] [--runs N] [--tmp DIR] [--no-odbc]}
shift
ROWS=10000,1000000
RUNS=3
TMPBASE=${TMPDIR:-/tmp}
ODBC=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rows) ROWS=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --tmp) TMPBASE=$2; shift 2 ;;
    --no-odbc) ODBC=; shift ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
ROAD="$BUILD/bench/sql/cx_sql_road"
[[ -x "$ROAD" ]] || { echo "run.sh: build cx_sql_road first (cmake --build $BUILD --target cx_sql_road)" >&2; exit 1; }
TIME=/usr/bin/time
[[ -x "$TIME" ]] || { echo "run.sh: GNU time is missing" >&2; exit 1; }
WORK=$(mktemp -d "$TMPBASE/cx-bench-sql.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
QUERY="SELECT id, name, city, amount, stamp, note FROM t ORDER BY id"

measure() {  # prints "wall rss_kib" of one command
  "$TIME" -f "%e %M" -o "$WORK/time.out" "$@" >/dev/null 2>"$WORK/err.out" || { cat "$WORK/err.out" >&2; return 1; }
  cat "$WORK/time.out"
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

printf "| rows | tool | wall s | peak RSS MiB | x sqlite3 |\n|---:|---|---:|---:|---:|\n"
for n in ${ROWS//,/ }; do
  db="$WORK/t$n.sqlite"
  sqlite3 "$db" "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, city TEXT, amount REAL, stamp TEXT, note TEXT);
    WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $n)
    INSERT INTO t SELECT x, 'name ' || x, 'city, ' || (x % 97), x * 1.25, datetime(1700000000 + x, 'unixepoch'),
      CASE WHEN x % 10 = 0 THEN NULL ELSE 'note \"' || x || '\"' END FROM c;"
  cat "$db" >/dev/null
  sqlite_wall=
  tools=(sqlite3 rule)
  [[ -n "$ODBC" ]] && tools+=(rule-odbc)
  for tool in "${tools[@]}"; do
    : > "$WORK/samples"
    for ((r = 0; r < RUNS; r++)); do
      rm -rf "$WORK/out"; mkdir -p "$WORK/out"; sync
      case $tool in
        sqlite3) measure sh -c "sqlite3 -csv -header '$db' '$QUERY' > '$WORK/out/export.csv'" >> "$WORK/samples" ;;
        rule) measure "$ROAD" --db-file "$db" --query "$QUERY" --dest "$WORK/out" >> "$WORK/samples" ;;
        rule-odbc) measure "$ROAD" --db-file "$db" --query "$QUERY" --dest "$WORK/out" --odbc "$ODBC" >> "$WORK/samples" ;;
      esac
      lines=$(wc -l < "$WORK/out/export.csv")
      [[ $lines -eq $((n + 1)) ]] || { echo "run.sh: $tool wrote $lines lines for $n rows" >&2; exit 1; }
    done
    wall=$(awk '{print $1}' "$WORK/samples" | median)
    rss=$(awk '{print $2}' "$WORK/samples" | median)
    [[ $tool == sqlite3 ]] && sqlite_wall=$wall
    printf "| %d | %s | %.2f | %.1f | %.2f |\n" "$n" "$tool" "$wall" "$(echo "$rss / 1024" | bc -l)" \
      "$(echo "$wall / $sqlite_wall" | bc -l)"
  done
  rm -f "$db"
done
