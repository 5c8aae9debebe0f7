#!/usr/bin/env bash
# Encrypts one file with our encrypted-file code and with `openssl enc`, and
# prints each throughput and the ratio (ours / OpenSSL's).
#   bench/crypto/run.sh BUILD_DIR [MiB]
set -euo pipefail
BUILD="${1:?build folder}"
MIB="${2:-512}"
BIN="$BUILD/bench/crypto/bench_crypto_file"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
head -c $((MIB * 1024 * 1024)) /dev/urandom > "$TMP/plain"
# Warm the page cache so both sides read from memory.
cat "$TMP/plain" > /dev/null

ours() {  # cipher mode hash -> MiB/s
  "$BIN" "$TMP/plain" "$TMP/ours" "$1" "$2" "$3" | awk '{print $3}'
}
theirs() {  # openssl cipher name -> MiB/s
  local start end
  start=$(date +%s.%N)
  openssl enc "-$1" -nopad -K "$2" -iv "$3" -in "$TMP/plain" -out "$TMP/theirs" ${4:-}
  end=$(date +%s.%N)
  echo "$MIB $start $end" | awk '{printf "%.1f", $1 / ($3 - $2)}'
}
KEY256=$(printf '%064d' 0)
IV16=$(printf '%032d' 0)
IV8=$(printf '%016d' 0)

aes_ours=$(ours 15 0 1)                      # Rijndael, CBC, SHA-256: AES-256
aes_ssl=$(theirs aes-256-cbc "$KEY256" "$IV16")
rc6_ours=$(ours 14 0 1)                      # RC6 (own code), CBC
mars_ours=$(ours 9 0 1)                      # MARS (own code), CBC
bf_ssl=$(theirs bf-cbc "$(printf '%032d' 0)" "$IV8" "-provider legacy -provider default")
echo "file: $MIB MiB"
echo "AES-256-CBC ours $aes_ours MiB/s, openssl enc $aes_ssl MiB/s, ratio $(echo "$aes_ours $aes_ssl" | awk '{printf "%.2f", $1/$2}')"
echo "RC6-CBC ours $rc6_ours MiB/s vs openssl enc aes-256-cbc: ratio $(echo "$rc6_ours $aes_ssl" | awk '{printf "%.2f", $1/$2}'), vs bf-cbc $bf_ssl MiB/s: ratio $(echo "$rc6_ours $bf_ssl" | awk '{printf "%.2f", $1/$2}')"
echo "MARS-CBC ours $mars_ours MiB/s vs openssl enc bf-cbc: ratio $(echo "$mars_ours $bf_ssl" | awk '{printf "%.2f", $1/$2}')"
