#!/usr/bin/env bash
# Journal load run: the headless server on loopback with its event journal
# on and then off (JOURNAL=1 / 0). One simulator group sends only
# keep-alives (their loss and answer latency are what must not change), a
# second group sends events at the same time, each acknowledged only after
# its journal commit. Usage: bench/journal_run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build}/bin
KEEPALIVE_DEVICES=${KEEPALIVE_DEVICES:-2000}
EVENT_DEVICES=${EVENT_DEVICES:-500}
KEEPALIVE_RATE=${KEEPALIVE_RATE:-4000}
EVENT_RATE=${EVENT_RATE:-1000}
DURATION=${DURATION:-10}
PORT=${PORT:-29600}

line() {  # file -> one line
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(f'sent {r["sent"]["total"]:>7} ok {r["ok"]["total"]:>7} missing {r["missing"]["total"]:>5}'
      f'  p50 {r["latency_ms"]["p50"]:.3f} p99 {r["latency_ms"]["p99"]:.3f} max {r["latency_ms"]["max"]:.3f} ms')
PY
}

. bench/server.sh
for journal in 1 0; do
  JOURNAL=$journal start_server "$PORT"
  sleep 0.5
  ka="--server 127.0.0.1:$PORT --devices $KEEPALIVE_DEVICES --first 1/1/1 --state $work/ka --quiet --json"
  ev="--server 127.0.0.1:$PORT --devices $EVENT_DEVICES --first 200/1/1 --seed 20000001 --id 030000000001 --unique 3001 --state $work/ev --quiet --json"
  # shellcheck disable=SC2086
  "$BIN/lorvex-devsim" $ka --register-only > /dev/null
  # shellcheck disable=SC2086
  "$BIN/lorvex-devsim" $ev --register-only > /dev/null
  # shellcheck disable=SC2086
  "$BIN/lorvex-devsim" $ka --rate "$KEEPALIVE_RATE" --duration "$DURATION" > "$work/ka.json" &
  kapid=$!
  # shellcheck disable=SC2086
  "$BIN/lorvex-devsim" $ev --keepalive-period 0 --events $(( EVENT_RATE * DURATION / EVENT_DEVICES )) \
    --rate "$EVENT_RATE" --duration "$DURATION" > "$work/ev.json" &
  wait "$kapid" || true
  wait $! || true
  echo "journal=$journal keep-alives: $(line "$work/ka.json")"
  echo "journal=$journal events:      $(line "$work/ev.json")"
  stop_server
done
