#!/usr/bin/env bash
# Workstation link run: the standard edition headless on loopback, devices
# sending events, the workstation simulator polling as fast as the link lets
# it. Prints events delivered per second (device event to the workstation's
# acknowledgement) and, with a workstation that leaves every NOACK-th frame
# unacknowledged, the share of the run that retransmission pauses (300 ms
# each; Lock is released meanwhile) took. Usage: bench/link_run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build}/bin
DEVICES=${DEVICES:-20}
EVENTS=${EVENTS:-60}       # per device: a little more than the link carries
DURATION=${DURATION:-20}
PORT=${PORT:-29600}

. bench/server.sh
start_server "$PORT"
for _ in $(seq 50); do [ -e "$work/ports/COM2" ] && break; sleep 0.1; done

common=(--server "127.0.0.1:$PORT" --devices "$DEVICES" --first 1/1/1 --state "$work/state" --quiet --json)
"$BIN/lorvex-devsim" "${common[@]}" --register-only > /dev/null

run() {  # extra armsim options...
  "$BIN/lorvex-devsim" "${common[@]}" --keepalive-period 5 --events "$EVENTS" \
    --duration "$DURATION" > "$work/dev.json" &
  local dev=$!
  "$BIN/lorvex-armsim" --port "$work/ports/COM2" --poll 1 --interval 0 --duration "$DURATION" \
    --quiet --json "$@" > "$work/arm.json"
  wait "$dev" || true
  python3 - "$work/arm.json" "$DURATION" <<'PY'
import json, sys
a = json.load(open(sys.argv[1])); d = float(sys.argv[2])
ev = a["received"]["device_event"]; rt = a["retransmissions"]
print(f'  polls {a["polls"]}, device events {ev} ({ev / d:.1f}/s), acks {a["acks_sent"]}, '
      f'retransmissions {rt}: pauses {rt * 0.3:.1f} s = {100 * rt * 0.3 / d:.1f}% of the run (outside Lock)')
PY
}

echo "every frame acknowledged:"
run
echo "event code 01 left unacknowledged for the first 10 frames:"
run --no-ack 01 --no-ack-count 10
