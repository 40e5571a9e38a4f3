#!/usr/bin/env bash
# The server against a bare UDP echo of our own, for the same offered load in
# the same run: a full table (65,534 cells; DEVICES, 65,533 by default, so
# that the one spare cell lets devices register again at each rate) registered by the
# load generator from one socket, keep-alives at each of RATES per second for
# SECONDS, a probe device measuring round trips on its own socket. Prints per
# rate, for the server and for the echo: answered rate, lost, probe p50/p99,
# and the CPU the answering process used over the keep-alive phase (share
# of one core). Then keep-alives at 4,400/s beside BOGUS_RATES registrations
# per second whose proof is wrong.
# Usage: bench/echo_compare.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build}/bin
DEVICES=${DEVICES:-65533}
RATES=${RATES:-"4400 20000 50000"}
SECONDS_EACH=${SECONDS_EACH:-10}
PORT=${PORT:-29700}
ECHO_PORT=${ECHO_PORT:-29701}

pin=()
[ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")
. bench/server.sh
start_server "$PORT"
"${pin[@]}" "$BIN/udp_echo" "$ECHO_PORT" &
echo_pid=$!
trap 'kill "$echo_pid" 2>/dev/null || true; stop_server' EXIT
sleep 0.5

run() {  # label pid port extra-args...
  local label=$1 pid=$2 port=$3
  shift 3
  printf '%-6s %s\n' "$label" \
    "$("${pin[@]}" "$BIN/load_gen" --server "$port" --devices "$DEVICES" --rate "$rate" \
        --seconds "$SECONDS_EACH" --cpu-pid "$pid" "$@" 2>/dev/null)"
}

for rate in $RATES; do
  run server "$server" "$PORT"
  run echo "$echo_pid" "$ECHO_PORT" --no-register
done

# Keep-alives at 4,400/s beside a flood of registrations with a wrong proof.
rate=4400
for bogus in ${BOGUS_RATES:-30000}; do
  printf 'bogus registrations %s/s beside the keep-alives:\n' "$bogus"
  run server "$server" "$PORT" --bogus-rate "$bogus"
done

stop_server
kill "$echo_pid" 2>/dev/null || true
trap - EXIT
[ "${FULL_RUN:-1}" = 0 ] || bench/full_run.sh "${1:-build}"
