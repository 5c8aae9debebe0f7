#!/usr/bin/env bash
# The protocol roads against the clients a user would pick instead: per kind,
# down (server folder to a local folder) and up (local folder to the server),
# one cycle of a copy rule (cx_road, as the service runs it) beside lftp,
# OpenSSH sftp, rclone and curl on the same sets, through local peers
# started by tests/peers/ (proftpd with mod_tls, sshd, apache2 mod_dav, s3rver).
#
#   bench/protocol/run.sh BUILD_DIR [--kinds ftp,ftps,sftp,webdav,s3] [--sets large,medium]
#                         [--dirs down,up] [--runs 3] [--large-mib 1024] [--medium 1000] [--tmp DIR]
#
# Every run starts after a sync with an empty target; each tool's result is
# checked by diff -r (uploads in the peer's own folder; S3 uploads fetched back by
# rclone), not timed. The table
# gives medians of wall time, MB/s, client CPU (user + system of the tool),
# server CPU (the peer's processes, finished session processes included) and
# the wall time as a multiple of the named peer's (lftp get/put and mirror for
# FTP, sftp -b for SFTP, curl for one WebDAV file, rclone for one S3 object,
# rclone --transfers 1 for many WebDAV files or S3 objects), then the TLS version and SSH cipher the peers negotiate.
set -euo pipefail

BUILD="${1:?usage: run.sh BUILD_DIR [options]}"
shift
KINDS=ftp,ftps,sftp,webdav,s3
SETS=large,medium
DIRS=down,up
RUNS=3
LARGE_MIB=1024
MEDIUM=1000
TMP_BASE=""
while (($#)); do
  case "$1" in
    --kinds) KINDS="$2"; shift 2 ;;
    --sets) SETS="$2"; shift 2 ;;
    --dirs) DIRS="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --large-mib) LARGE_MIB="$2"; shift 2 ;;
    --medium) MEDIUM="$2"; shift 2 ;;
    --tmp) TMP_BASE="$2"; shift 2 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 1 ;;
  esac
done

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "$BUILD" && pwd)"
# shellcheck source=bench/road/common.sh
source "$ROOT/bench/road/common.sh"
OURS="$BUILD/bench/road/cx_road"
[[ -x "$OURS" ]] || { echo "run.sh: $OURS is not built (cmake --build $BUILD --target cx_road)" >&2; exit 1; }
need_tools python3 lftp rclone curl sftp openssl

make_work "$BUILD" "$TMP_BASE" cx-protocol
PEER_PID=""
stop_peer() {
  if [[ -n "$PEER_PID" ]]; then
    kill "$PEER_PID" 2>/dev/null || true
    wait "$PEER_PID" 2>/dev/null || true
  fi
  PEER_PID=""
}
trap 'stop_peer; rm -rf "$WORK"' EXIT
echo "work folder: $WORK ($(stat -f -c %T "$WORK")), $RUNS runs per tool, medians"

# CPU seconds (user + system, reaped children included) of a process and
# everything below it.
tree_cpu() {
  python3 - "$1" <<'PY'
import os, sys
root, tick = int(sys.argv[1]), os.sysconf("SC_CLK_TCK")
parent, cpu = {}, {}
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        continue
    parent[int(pid)] = int(f[1])
    cpu[int(pid)] = sum(int(x) for x in f[11:15])
def below(p):
    while p > 1:
        if p == root:
            return True
        p = parent.get(p, 0)
    return False
print("%.2f" % (sum(c for p, c in cpu.items() if below(p)) / tick))
PY
}

# start_peer SCRIPT ARGS... -> PEER_OUT (its READY line), PEER_WORK
start_peer() {
  local script="$1"
  shift
  PEER_WORK="$WORK/peer"
  rm -rf "$PEER_WORK"
  mkdir -p "$PEER_WORK"
  /usr/bin/python3 "$ROOT/tests/peers/$script" "$PEER_WORK" "$@" > "$PEER_WORK/out" 2> "$PEER_WORK/err" &
  PEER_PID=$!
  for _ in $(seq 300); do grep -q READY "$PEER_WORK/out" 2> /dev/null && break; sleep 0.1; done
  PEER_OUT="$(grep READY "$PEER_WORK/out" || true)"
  [[ -n "$PEER_OUT" ]] || { echo "run.sh: $script did not start" >&2; cat "$PEER_WORK/err" >&2; exit 1; }
}
ready() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<< " $PEER_OUT"; }

# The kind's peer, its folders and the commands of every tool. Each kind sets:
#   SERVE    the peer's folder the sets are served from (down) and land in (up/)
#   OWNER    owner of what the peer must change ("" when the peer runs as us)
#   NAMED_LARGE / NAMED_MEDIUM  the tool the ratio is taken against (its id)
#   tools_for DIR SET           the tools of one row group
#   run_tool DIR SET TOOL SRC DST
# and may replace how a set is served and an upload is checked (below: the
# peer's folder as it is).
setup_kind() {
  serve_set() {
    rm -rf "${SERVE:?}/$1"
    cp -r "$2" "$SERVE/$1"
    [[ -z "$OWNER" ]] || chown -R "$OWNER" "$SERVE/$1"
    warm "$SERVE/$1"
  }
  unserve_set() { rm -rf "${SERVE:?}/$1"; }
  fresh_up() {
    rm -rf "${SERVE:?}/up"
    mkdir -p "$SERVE/up"
    [[ -z "$OWNER" ]] || chown "$OWNER" "$SERVE/up"
  }
  # uploaded -> the folder holding what went up
  uploaded() { echo "$SERVE/up"; }
  case "$1" in
    ftp | ftps) setup_ftp "$1" ;;
    sftp) setup_sftp ;;
    webdav) setup_webdav ;;
    s3) setup_s3 ;;
    *) echo "run.sh: unknown kind $1" >&2; exit 1 ;;
  esac
}

setup_ftp() {
  local tls=none
  [[ "$1" == ftps ]] && tls=explicit
  start_peer proftpd_peer.py --tls "$tls"
  PORT=$(ready port)
  SERVE="$PEER_WORK/home"
  OWNER=65534:65534
  NAMED_LARGE=lftp
  NAMED_MEDIUM=lftp-mirror
  local obscured
  obscured=$(rclone obscure secret)
  LFTP_SET="set net:max-retries 1; set xfer:clobber on; set ftp:ssl-allow false"
  RCLONE=":ftp,host=127.0.0.1,port=$PORT,user=cx,pass=$obscured"
  CURL_TLS=()
  OUR_TLS=()
  if [[ "$tls" == explicit ]]; then
    local cert="$PEER_WORK/server.crt" pin
    # Forced TLS with protected data on every tool.
    LFTP_SET="set net:max-retries 1; set xfer:clobber on; set ssl:ca-file $cert; set ftp:ssl-force true; set ftp:ssl-protect-data true; set ftp:ssl-protect-list true"
    RCLONE="$RCLONE,explicit_tls=true,no_check_certificate=true"
    CURL_TLS=(--ssl-reqd --cacert "$cert")
    pin=$(openssl x509 -in "$cert" -outform DER | sha256sum | cut -d' ' -f1)
    OUR_TLS=(SSLMode=2 VerifyMode=2 SSLUseSessionResumption=true "PinnedFingerprints=$pin")
    NEGOTIATED="$1: $(openssl s_client -starttls ftp -connect "127.0.0.1:$PORT" -CAfile "$cert" -brief < /dev/null 2>&1 |
      sed -n 's/^Protocol version: //p' | head -1) (openssl s_client against the peer; TLSProtocol TLSv1.2 TLSv1.3, resumption required)"
  fi
  # rclone's FTPS data connections do not resume the control connection's TLS
  # session, which the peer requires ("425 Unable to build data connection"):
  # it runs on plain FTP only.
  RCLONE_TOOL=rclone
  [[ "$tls" == explicit ]] && RCLONE_TOOL=""
  tools_for() {
    case "$1:$2" in
      *:large) echo "ours lftp $RCLONE_TOOL curl" ;;
      *:medium) echo "ours lftp-mirror lftp-mirror-P8 $RCLONE_TOOL" ;;
    esac
  }
  run_tool() {
    local dir="$1" set="$2" tool="$3" src="$4" dst="$5" m
    local -a ours=()
    if [[ "$dir" == down ]]; then m='DmFTPGet\'; else m='DmFTPPutID1\'; fi
    ours=(--set "${m}Address=127.0.0.1" --set "${m}Port=$PORT" --set "${m}Username=cx" --set "${m}Password=secret")
    local o
    for o in "${OUR_TLS[@]}"; do ours+=(--set "$m$o"); done
    case "$dir:$tool" in
      down:ours) timed "$OURS" --source "[FTP]127.0.0.1" --expect "$EXPECT" --dest "$dst" --mode copy "${ours[@]}" \
        --set "${m}Directory=/$set" --db "$WORK/data/CorventaX.sqlite" ;;
      up:ours) timed "$OURS" --source "$src" --dest "[FTP]127.0.0.1" --mode copy "${ours[@]}" \
        --set "${m}Directory=/up" --set "${m}SubDir=false" --db "$WORK/data/CorventaX.sqlite" ;;
      down:lftp) timed lftp -u cx,secret -p "$PORT" -e "$LFTP_SET; get $set/large.bin -o $dst/large.bin; quit" 127.0.0.1 ;;
      up:lftp) timed lftp -u cx,secret -p "$PORT" -e "$LFTP_SET; put $src/large.bin -o up/large.bin; quit" 127.0.0.1 ;;
      down:lftp-mirror) timed lftp -u cx,secret -p "$PORT" -e "$LFTP_SET; mirror $set $dst; quit" 127.0.0.1 ;;
      down:lftp-mirror-P8) timed lftp -u cx,secret -p "$PORT" -e "$LFTP_SET; mirror -P 8 $set $dst; quit" 127.0.0.1 ;;
      up:lftp-mirror) timed lftp -u cx,secret -p "$PORT" -e "$LFTP_SET; mirror -R $src up; quit" 127.0.0.1 ;;
      up:lftp-mirror-P8) timed lftp -u cx,secret -p "$PORT" -e "$LFTP_SET; mirror -R -P 8 $src up; quit" 127.0.0.1 ;;
      # rclone's multi-thread download fails against proftpd.
      down:rclone) timed rclone copy --config /dev/null --multi-thread-streams 0 "$RCLONE:$set" "$dst" ;;
      up:rclone) timed rclone copy --config /dev/null "$src" "$RCLONE:up" ;;
      down:curl) timed curl -sS "${CURL_TLS[@]}" -o "$dst/large.bin" "ftp://cx:secret@127.0.0.1:$PORT/$set/large.bin" ;;
      up:curl) timed curl -sS "${CURL_TLS[@]}" -T "$src/large.bin" "ftp://cx:secret@127.0.0.1:$PORT/up/large.bin" ;;
    esac
  }
}

setup_sftp() {
  start_peer sshd_peer.py
  PORT=$(ready port)
  SERVE=$(ready root)
  OWNER=""
  NAMED_LARGE=sftp
  NAMED_MEDIUM=sftp
  SSH_USER=$(ready user)
  SSH_KEY=$(ready key)
  KNOWN="$WORK/known_hosts"
  # Both host keys: OpenSSH picks ed25519, rclone may ask for the RSA one.
  {
    echo "[127.0.0.1]:$PORT $(cut -d' ' -f1,2 < "$(ready hostkey)")"
    echo "[127.0.0.1]:$PORT $(cut -d' ' -f1,2 < "$(ready rsakey)")"
  } > "$KNOWN"
  SSH_OPTS=(-o BatchMode=yes -o UserKnownHostsFile="$KNOWN" -o StrictHostKeyChecking=yes -i "$SSH_KEY" -P "$PORT")
  # rclone hashes each file on the server too (md5sum through a shell) unless
  # told not to; that alone takes minutes on 1,000 files.
  RCLONE=":sftp,host=127.0.0.1,port=$PORT,user=$SSH_USER,key_file=$SSH_KEY,known_hosts_file=$KNOWN,disable_hashcheck=true"
  NEGOTIATED="sftp: $(sftp -v "${SSH_OPTS[@]}" -b /dev/null "$SSH_USER@127.0.0.1" 2>&1 |
    sed -n 's/.*kex: server->client cipher: \([^ ]*\).*/\1/p' | head -1) (OpenSSH sftp's default against the peer)"
  tools_for() {
    case "$1:$2" in
      *:large) echo "ours sftp sftp-aes128gcm rclone curl" ;;
      *:medium) echo "ours sftp rclone" ;;
    esac
  }
  batch() { printf '%s\n' "$@" > "$WORK/batch"; echo "$WORK/batch"; }
  run_tool() {
    local dir="$1" set="$2" tool="$3" src="$4" dst="$5" m
    if [[ "$dir" == down ]]; then m='DmSFTPGet\'; else m='DmSFTPPutID1\'; fi
    local -a ours=(--set "${m}Address=127.0.0.1" --set "${m}Port=$PORT" --set "${m}Username=$SSH_USER"
      --set "${m}PrivateKey=$SSH_KEY" --db "$WORK/data/CorventaX.sqlite")
    # The data folder's host-key store admits the peer.
    cp "$KNOWN" "$WORK/data/known_hosts"
    case "$dir:$tool" in
      down:ours) timed "$OURS" --source "[SFTP]127.0.0.1" --expect "$EXPECT" --dest "$dst" --mode copy "${ours[@]}" \
        --set "${m}Directory=$SERVE/$set" ;;
      up:ours) timed "$OURS" --source "$src" --dest "[SFTP]127.0.0.1" --mode copy "${ours[@]}" \
        --set "${m}Directory=$SERVE/up" --set "${m}SubDir=false" ;;
      down:sftp) if [[ "$set" == large ]]; then
          timed sftp "${SSH_OPTS[@]}" -b "$(batch "get $SERVE/large/large.bin $dst/large.bin")" "$SSH_USER@127.0.0.1"
        else
          timed sftp "${SSH_OPTS[@]}" -b "$(batch "get -r $SERVE/$set/. $dst")" "$SSH_USER@127.0.0.1"
        fi ;;
      down:sftp-aes128gcm) timed sftp "${SSH_OPTS[@]}" -c aes128-gcm@openssh.com \
        -b "$(batch "get $SERVE/large/large.bin $dst/large.bin")" "$SSH_USER@127.0.0.1" ;;
      up:sftp) if [[ "$set" == large ]]; then
          timed sftp "${SSH_OPTS[@]}" -b "$(batch "put $src/large.bin $SERVE/up/large.bin")" "$SSH_USER@127.0.0.1"
        else
          timed sftp "${SSH_OPTS[@]}" -b "$(batch "put -r $src/. $SERVE/up")" "$SSH_USER@127.0.0.1"
        fi ;;
      up:sftp-aes128gcm) timed sftp "${SSH_OPTS[@]}" -c aes128-gcm@openssh.com \
        -b "$(batch "put $src/large.bin $SERVE/up/large.bin")" "$SSH_USER@127.0.0.1" ;;
      down:rclone) timed rclone copy --config /dev/null "$RCLONE:$SERVE/$set" "$dst" ;;
      up:rclone) timed rclone copy --config /dev/null "$src" "$RCLONE:$SERVE/up" ;;
      down:curl) timed curl -sS --key "$SSH_KEY" --pubkey "$SSH_KEY.pub" --hostpubsha256 "$HOSTSHA" \
        -u "$SSH_USER:" -o "$dst/large.bin" "sftp://127.0.0.1:$PORT$SERVE/large/large.bin" ;;
      up:curl) timed curl -sS --key "$SSH_KEY" --pubkey "$SSH_KEY.pub" --hostpubsha256 "$HOSTSHA" \
        -u "$SSH_USER:" -T "$src/large.bin" "sftp://127.0.0.1:$PORT$SERVE/up/large.bin" ;;
    esac
  }
  HOSTSHA=$(cut -d' ' -f2 < "$(ready hostkey)" | base64 -d | openssl dgst -sha256 -binary | base64 | tr -d '=')
}

setup_webdav() {
  start_peer apache_peer.py --auth basic
  PORT=$(ready port)
  SERVE=$(ready dav)
  OWNER=65534:65534
  NAMED_LARGE=curl
  NAMED_MEDIUM=rclone-t1
  URL="http://127.0.0.1:$PORT/dav"
  # A value holding ":" is quoted inside rclone's connection string.
  RCLONE=":webdav,url='$URL',user=cx,pass=$(rclone obscure secret),vendor=other"
  tools_for() {
    case "$1:$2" in
      *:large) echo "ours curl rclone" ;;
      *:medium) echo "ours rclone-t1 rclone" ;;
    esac
  }
  run_tool() {
    local dir="$1" set="$2" tool="$3" src="$4" dst="$5" m
    if [[ "$dir" == down ]]; then m='DmWebDAVGet\'; else m='DmWebDAVPutID1\'; fi
    local -a ours=(--set "${m}Username=cx" --set "${m}Password=secret" --set "${m}UseSSL=false"
      --db "$WORK/data/CorventaX.sqlite")
    case "$dir:$tool" in
      down:ours) timed "$OURS" --source "[WebDAV]$URL/$set/" --expect "$EXPECT" --dest "$dst" --mode copy "${ours[@]}" \
        --set "${m}BaseUrl=$URL/$set/" ;;
      up:ours) timed "$OURS" --source "$src" --dest "[WebDAV]$URL/up/" --mode copy "${ours[@]}" \
        --set "${m}BaseUrl=$URL/up/" ;;
      down:curl) timed curl -sS -u cx:secret -o "$dst/large.bin" "$URL/$set/large.bin" ;;
      up:curl) timed curl -sS -u cx:secret -T "$src/large.bin" "$URL/up/large.bin" ;;
      down:rclone-t1) timed rclone copy --config /dev/null --transfers 1 "$RCLONE:$set" "$dst" ;;
      up:rclone-t1) timed rclone copy --config /dev/null --transfers 1 "$src" "$RCLONE:up" ;;
      down:rclone) timed rclone copy --config /dev/null "$RCLONE:$set" "$dst" ;;
      up:rclone) timed rclone copy --config /dev/null "$src" "$RCLONE:up" ;;
    esac
  }
}

# s3rver keeps each object as a file of its own plus metadata, so the sets go
# in and come back out through rclone (untimed); one bucket per set, and "up".
setup_s3() {
  [[ -x "$ROOT/tests/peers/s3rver/node_modules/.bin/s3rver" ]] ||
    { echo "run.sh: kind s3: s3rver is not installed (scripts/install-deps); left out" >&2; return 1; }
  start_peer s3rver_peer.py --bucket large --bucket medium --bucket up
  # rclone's S3 client cannot take a CA bundle from the environment and gives up on one.
  unset AWS_CA_BUNDLE
  PORT=$(ready port)
  S3DATA=$(ready data)
  SERVE=""
  OWNER=""
  NAMED_LARGE=rclone
  NAMED_MEDIUM=rclone-t1
  HOST="127.0.0.1:$PORT"
  RCLONE=":s3,provider=Other,access_key_id=S3RVER,secret_access_key=S3RVER,endpoint='http://$HOST',force_path_style=true"
  serve_set() {
    rclone copy --config /dev/null "$2" "$RCLONE:$1"
    # s3rver hashes an object when it is first listed: not in the first timed run.
    rclone lsf --config /dev/null "$RCLONE:$1" > /dev/null
    warm "$S3DATA/$1"
  }
  unserve_set() { find "$S3DATA/$1" -mindepth 1 -delete; }
  fresh_up() {
    find "$S3DATA/up" -mindepth 1 -delete
    rm -rf "$WORK/up-back"
  }
  uploaded() {
    rclone copy --config /dev/null "$RCLONE:up" "$WORK/up-back"
    echo "$WORK/up-back"
  }
  tools_for() {
    case "$1:$2" in
      *:large) echo "ours rclone curl" ;;
      *:medium) echo "ours rclone-t1 rclone" ;;
    esac
  }
  run_tool() {
    local dir="$1" set="$2" tool="$3" src="$4" dst="$5" m bucket="$2"
    if [[ "$dir" == down ]]; then m='DmAWSS3Get\'; else m='DmAWSS3PutID1\'; bucket=up; fi
    # V4 signatures, as rclone and curl sign; the payload hashed (plain HTTP).
    local -a ours=(--set "${m}Region=0" --set "${m}BaseUrl=$HOST" --set "${m}UseSSL=false"
      --set "${m}UseVersion4Signatures=true" --set "${m}KeyID=S3RVER" --set "${m}AccessKey=S3RVER"
      --set "${m}BucketId=0" --set "${m}BucketName=$bucket" --set "${m}AddBucketName=false"
      --db "$WORK/data/CorventaX.sqlite")
    # curl's signer leaves the payload hash to the caller; s3rver asks for one.
    local sign=(--aws-sigv4 "aws:amz:us-east-1:s3" -u S3RVER:S3RVER -H "x-amz-content-sha256: UNSIGNED-PAYLOAD")
    case "$dir:$tool" in
      down:ours) timed "$OURS" --source "[AWSS3]$set@$HOST" --expect "$EXPECT" --dest "$dst" --mode copy "${ours[@]}" ;;
      up:ours) timed "$OURS" --source "$src" --dest "[AWSS3]up@$HOST" --mode copy "${ours[@]}" \
        --set "${m}SubDir=false" ;;
      down:rclone) timed rclone copy --config /dev/null "$RCLONE:$set" "$dst" ;;
      up:rclone) timed rclone copy --config /dev/null "$src" "$RCLONE:up" ;;
      down:rclone-t1) timed rclone copy --config /dev/null --transfers 1 "$RCLONE:$set" "$dst" ;;
      up:rclone-t1) timed rclone copy --config /dev/null --transfers 1 "$src" "$RCLONE:up" ;;
      down:curl) timed curl -sSf "${sign[@]}" -o "$dst/large.bin" "http://$HOST/$set/large.bin" ;;
      up:curl) timed curl -sSf "${sign[@]}" -T "$src/large.bin" "http://$HOST/up/large.bin" ;;
    esac
  }
}

tool_name() {
  case "$1" in
    ours) echo "cx_road" ;;
    lftp) [[ "$2" == down ]] && echo "lftp get" || echo "lftp put" ;;
    lftp-mirror) [[ "$2" == down ]] && echo "lftp mirror" || echo "lftp mirror -R" ;;
    lftp-mirror-P8) [[ "$2" == down ]] && echo "lftp mirror -P 8" || echo "lftp mirror -R -P 8" ;;
    sftp) echo "sftp" ;;
    sftp-aes128gcm) echo "sftp -c aes128-gcm" ;;
    rclone-t1) echo "rclone --transfers 1" ;;
    *) echo "$1" ;;
  esac
}

RESULTS="$WORK/results"
: > "$RESULTS"
NEGOTIATIONS=()
IFS=, read -ra KIND_LIST <<< "$KINDS"
IFS=, read -ra SET_LIST <<< "$SETS"
IFS=, read -ra DIR_LIST <<< "$DIRS"
for set in "${SET_LIST[@]}"; do
  case "$set" in large | medium) ;; *) echo "run.sh: unknown set $set" >&2; exit 1 ;; esac
  echo "set $set: making the fixture" >&2
  make_set "$set" "$WORK/fixture/$set" "$LARGE_MIB" "$MEDIUM" 0
done
for kind in "${KIND_LIST[@]}"; do
  NEGOTIATED=""
  setup_kind "$kind" || continue
  [[ -n "$NEGOTIATED" ]] && NEGOTIATIONS+=("$NEGOTIATED")
  for set in "${SET_LIST[@]}"; do
    fixture="$WORK/fixture/$set"
    EXPECT=$(find "$fixture" -type f | wc -l)
    bytes=$(du -sb "$fixture" | cut -f1)
    serve_set "$set" "$fixture"
    for dir in "${DIR_LIST[@]}"; do
      for tool in $(tools_for "$dir" "$set"); do
        samples="$WORK/samples"
        : > "$samples"
        failed=0
        for ((r = 1; r <= RUNS; r++)); do
          dst="$WORK/dst"
          rm -rf "$dst" "$WORK/data"
          mkdir -p "$dst" "$WORK/data"
          fresh_up
          before=$(tree_cpu "$PEER_PID")
          # A tool that fails is left out of the table; the others go on.
          if ! line=$(run_tool "$dir" "$set" "$tool" "$fixture" "$dst"); then
            failed=1
            break
          fi
          after=$(tree_cpu "$PEER_PID")
          echo "$line $(echo "$after - $before" | bc)" >> "$samples"
          if [[ "$dir" == down ]]; then got="$dst"; else got=$(uploaded); fi
          if ! diff -rq "$fixture" "$got" > /dev/null; then
            echo "run.sh: $kind $dir $set: $tool did not deliver the set intact" >&2
            exit 1
          fi
        done
        if ((failed)); then
          echo "  $kind $dir $set $(tool_name "$tool" "$dir"): failed, left out" >&2
          continue
        fi
        wall=$(awk '{print $1}' "$samples" | median)
        cpu=$(awk '{print $2}' "$samples" | median)
        server=$(awk '{print $4}' "$samples" | median)
        named=$([[ "$set" == large ]] && echo "$NAMED_LARGE" || echo "$NAMED_MEDIUM")
        name=$(tool_name "$tool" "$dir")
        is_named=0
        [[ "$tool" == "$named" ]] && is_named=1
        echo "$kind|$dir|$set|$name|$wall|$bytes|$cpu|$server|$is_named" >> "$RESULTS"
        echo "  $kind $dir $set $name: ${wall} s" >&2
      done
    done
    unserve_set "$set"
  done
  stop_peer
done

echo
awk -F'|' '
  BEGIN { printf "| kind | way | set | tool | wall s | MB/s | client CPU s | server CPU s | x named peer (time) |\n|---|---|---|---|---:|---:|---:|---:|---:|\n" }
  { key = $1 " " $2 " " $3; if ($9 == 1) named[key] = $5; row[NR] = $0 }
  END {
    for (i = 1; i <= NR; i++) {
      split(row[i], f, "|")
      key = f[1] " " f[2] " " f[3]
      ratio = (named[key] > 0) ? sprintf("%.2f", f[5] / named[key]) : "-"
      rate = (f[5] > 0) ? sprintf("%.0f", f[6] / f[5] / 1e6) : "-"
      printf "| %s | %s | %s | %s | %.2f | %s | %.2f | %.2f | %s |\n", f[1], f[2], f[3], f[4], f[5], rate, f[7], f[8], ratio
    }
  }' "$RESULTS"
for n in "${NEGOTIATIONS[@]}"; do echo "negotiated: $n"; done
