#!/usr/bin/env bash
# The mailbox sources against curl and Python on one mailbox of a local
# dovecot (tests/peers/dovecot_peer.py): 1,000 messages with one 100 KiB
# attachment each, POP3 and IMAP4, plain and implicit TLS.
#   ours:   one cycle of a stored copy rule (cx_mail_road): fetch, MIME walk,
#           attachment saved, flushed, delivered into a folder
#   curl:   the raw messages over one connection (no parsing)
#   python: poplib/imaplib + email, attachments saved
# Usage: bench/mail/run.sh BUILD_DIR [--messages N --kib N --runs N]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:?build folder}" && pwd)"; shift
MESSAGES=1000; KIB=100; RUNS=3
while (($#)); do case "$1" in
  --messages) MESSAGES=$2; shift 2;; --kib) KIB=$2; shift 2;; --runs) RUNS=$2; shift 2;;
  *) echo "unknown $1" >&2; exit 1;; esac; done
WORK="$(mktemp -d "${TMPDIR:-/tmp}/cx-mail-bench.XXXXXX")"
# dovecot's own users must reach the peer's folder below it.
chmod 755 "$WORK"
trap 'kill $PEER 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
python3 "$ROOT/tests/peers/dovecot_peer.py" "$WORK/peer" > "$WORK/ready" 2>"$WORK/peer.err" &
PEER=$!
for _ in $(seq 300); do grep -q READY "$WORK/ready" 2>/dev/null && break; sleep 0.1; done
val() { grep -o " $1=[^ ]*" "$WORK/ready" | head -1 | cut -d= -f2; }
IMAP=$(val port); IMAPS=$(val imaps); POP3=$(val pop3); POP3S=$(val pop3s); MAILDIR=$(val maildir); CERT=$(val cert)
python3 "$ROOT/bench/mail/fill.py" "$MAILDIR" "$MESSAGES" "$KIB"
export SSL_CERT_FILE="$CERT"
# dovecot's login processes are ready a moment after it listens.
for _ in $(seq 100); do python3 -c "import poplib; c=poplib.POP3('127.0.0.1', $POP3); c.user('mailer'); c.pass_('secret word'); c.quit()" 2>/dev/null && break; sleep 0.1; done || true

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timeit() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>"$WORK/last.err" || { cat "$WORK/last.err" >&2; return 1; }; e=$(date +%s.%N); echo "$e - $s" | bc; }
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

printf "| kind | TLS | ours s | curl s | python s | ours/python | ours/curl | ours peak RSS KiB |\n|---|---|---|---|---|---|---|---|\n"
for kind in pop3 imap4; do
  for tls in 0 1; do
    if [[ $kind == pop3 ]]; then port=$([[ $tls == 1 ]] && echo $POP3S || echo $POP3); scheme=$([[ $tls == 1 ]] && echo pop3s || echo pop3)
      urls=$(seq -f "$scheme://127.0.0.1:$port/%g" 1 "$MESSAGES" | tr '\n' ' ')
    else port=$([[ $tls == 1 ]] && echo $IMAPS || echo $IMAP); scheme=$([[ $tls == 1 ]] && echo imaps || echo imap)
      urls=$(seq -f "$scheme://127.0.0.1:$port/INBOX/;UID=%g" 1 "$MESSAGES" | tr '\n' ' '); fi
    o=(); c=(); p=()
    for r in $(seq "$RUNS"); do
      rm -rf "$WORK/out" "$WORK/db"; mkdir -p "$WORK/db"
      o+=("$(timeit "$BUILD/bench/mail/cx_mail_road" --kind $kind --port $port --tls $tls --dest "$WORK/out" --files "$MESSAGES" --db "$WORK/db/c.sqlite")")
      rm -rf "$WORK/out"; mkdir -p "$WORK/out"
      # shellcheck disable=SC2086
      c+=("$(cd "$WORK/out" && timeit curl -s --cacert "$CERT" -u 'mailer:secret word' $urls -o 'm#1')")
      rm -rf "$WORK/out"
      p+=("$(timeit python3 "$ROOT/bench/mail/baseline.py" $kind $port $tls "$CERT" "$WORK/out")")
    done
    rm -rf "$WORK/out" "$WORK/db"; mkdir -p "$WORK/db"
    rss=$(peak "$BUILD/bench/mail/cx_mail_road" --kind $kind --port $port --tls $tls --dest "$WORK/out" --files "$MESSAGES" --db "$WORK/db/c.sqlite")
    om=$(printf '%s\n' "${o[@]}" | median); cm=$(printf '%s\n' "${c[@]}" | median); pm=$(printf '%s\n' "${p[@]}" | median)
    printf "| %s | %s | %.2f | %.2f | %.2f | %.2fx | %.2fx | %s |\n" $kind $([[ $tls == 1 ]] && echo implicit || echo none) \
      "$om" "$cm" "$pm" "$(echo "$om / $pm" | bc -l)" "$(echo "$om / $cm" | bc -l)" "$rss"
  done
done
