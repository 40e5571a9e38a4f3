#!/usr/bin/env bash
# Full-table variants of the load run, on one server with LORVEX_LOCK_STATS
# on, in the same table of 65,534 cells:
#  many sockets  SIM_DEVICES devices of lorvex-devsim (each its own socket,
#                PER_SIM per simulator) send MANY_RATE keep-alives per second
#                for MANY_SECONDS, while load_gen's devices fill the rest of
#                the table and its probe measures round trips, and
#                lorvex-armsim polls and acknowledges everything;
#  link          load_gen's keep-alives at ARM_RATE per second for
#                ARM_SECONDS with lorvex-armsim polling and leaving every
#                NOACK_EVERY-th frame unacknowledged.
# The workstation's acknowledged alarms and restorations make the server
# save its table as it always does (the delayed save); the saves seen during
# the run are counted. At the end the histogram of Lock holds of the whole
# run and the places of the holds of 1 ms or more.
# PIN=12-14 runs the server and the load programs on those cores;
# LOAD_PIN=CPUS puts the load programs on cores of their own.
# LOCK_STATS=2 also tells, for the long holds, how often the holder was
# preempted or waited in the system, and the CPU time it spent.
# Usage: bench/full_run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build}/bin
CELLS=65534
SIM_DEVICES=${SIM_DEVICES:-20000}
PER_SIM=${PER_SIM:-5000}
MANY_RATE=${MANY_RATE:-50000}
MANY_SECONDS=${MANY_SECONDS:-60}
ARM_RATE=${ARM_RATE:-4400}
ARM_SECONDS=${ARM_SECONDS:-60}
NOACK_EVERY=${NOACK_EVERY:-10}
# A port nobody holds now, unless PORT names one.
PORT=${PORT:-$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
pin=() loadpin=()
[ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")
[ -n "${LOAD_PIN:-${PIN:-}}" ] && loadpin=(taskset -c "${LOAD_PIN:-$PIN}")
# load_gen's own devices (its probe included), leaving one spare cell so
# that they can register again at each phase.
GEN_DEVICES=$(( CELLS - SIM_DEVICES - 1 ))

work=$(mktemp -d)
server=""
helpers=()
cleanup() {
  for p in "${helpers[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
printf '[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=%s\n' "$PORT" \
  > "$work/lorvex-server.ini"
printf '[Journal]\nEnabled=%s\n' "${JOURNAL:-1}" >> "$work/lorvex-server.ini"
LORVEX_LOCK_STATS=${LOCK_STATS:-1} "${pin[@]}" "$BIN/lorvex-server" --headless --dir "$work" --register always \
  > "$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -e "$work/ports/COM2" ] && break; sleep 0.1; done

sims=$(( (SIM_DEVICES + PER_SIM - 1) / PER_SIM ))
# Simulator s plays console numbers from (s+2)/1/1; load_gen's are 1/x/y.
sim_args() {
  local s=$1 n=$PER_SIM
  [ $(( (s + 1) * PER_SIM )) -gt "$SIM_DEVICES" ] && n=$(( SIM_DEVICES - s * PER_SIM ))
  printf -- '--server 127.0.0.1:%s --devices %s --first %s/1/1 --seed %02X000001 --id %02X0000000001 --unique %X001 --state %s --quiet --json' \
    "$PORT" "$n" $(( s + 2 )) $(( s + 16 )) $(( s + 2 )) $(( s + 1 )) "$work/state$s"
}
n1s="1-$(( sims + 1 ))"

sims_summary() {  # file... -> one line of totals
  python3 - "$@" <<'PY'
import json, sys
runs = [json.load(open(f)) for f in sys.argv[1:]]
tot = lambda k: sum(r[k]["total"] for r in runs)
lat = lambda p: max(r["latency_ms"][p] for r in runs)
print(f'sent {tot("sent")} answered {tot("ok")} missing {tot("missing")} bad {tot("bad")}'
      f'  answer p50 {lat("p50"):.3f} p99 {lat("p99"):.3f} max {lat("max"):.3f} ms (worst simulator)')
PY
}

arm_summary() {  # armsim json
  python3 - "$1" <<'PY'
import json, sys
a = json.load(open(sys.argv[1]))
print(f'polls {a["polls"]}, frames kept {a["received"]["server_event"] + a["received"]["device_event"]}'
      f', left unacknowledged {a["left_unacknowledged"]}, retransmissions {a["retransmissions"]}'
      f', acks {a["acks_sent"]}')
PY
}

# Saves of the table during the run: each one renames a new .ndx into place.
(
  last=""
  while sleep 0.2; do
    now=$(stat -c %i "$work/lorvex-server.ndx" 2>/dev/null || true)
    [ -n "$now" ] && [ "$now" != "$last" ] && echo save >> "$work/saves"
    last=$now
  done
) &
helpers+=($!)

wait_sims() { for p in "$@"; do wait "$p" || true; done; }
start=$(date +%s.%N)
sim_pids=()
for s in $(seq 0 $((sims - 1))); do
  # shellcheck disable=SC2046
  "${loadpin[@]}" "$BIN/lorvex-devsim" $(sim_args "$s") --register-only > "$work/reg$s.json" &
  sim_pids+=($!)
done
wait_sims "${sim_pids[@]}"
printf 'registered %s devices of lorvex-devsim in %.1f s: ' "$SIM_DEVICES" \
  "$(python3 -c "print($(date +%s.%N) - $start)")"
sims_summary "$work"/reg*.json

arm() {  # seconds extra-options... -> armsim json in $work/arm.json, in the background
  local seconds=$1
  shift
  "${loadpin[@]}" "$BIN/lorvex-armsim" --port "$work/ports/COM2" --poll "$n1s" --interval 0 \
    --duration "$seconds" --quiet --json "$@" > "$work/arm.json" &
  arm_pid=$!
}

echo "many sockets: $SIM_DEVICES devices of lorvex-devsim at $MANY_RATE/s for $MANY_SECONDS s," \
  "load_gen's $GEN_DEVICES devices filling the table (probe only), the workstation polling:"
# load_gen registers first; the simulators start when its registration is done.
rm -f "$work/saves"
"${loadpin[@]}" "$BIN/load_gen" --server "$PORT" --devices "$GEN_DEVICES" --rate 0 \
  --seconds "$MANY_SECONDS" --cpu-pid "$server" > "$work/probe.txt" 2> "$work/gen.err" &
gen_pid=$!
for _ in $(seq 600); do grep -q registered "$work/gen.err" && break; sleep 0.2; done
sed 's/^/  load_gen: /' "$work/gen.err"
arm "$MANY_SECONDS"
per=$(( MANY_RATE / sims ))
sim_pids=()
for s in $(seq 0 $((sims - 1))); do
  # shellcheck disable=SC2046
  "${loadpin[@]}" "$BIN/lorvex-devsim" $(sim_args "$s") --rate "$per" --duration "$MANY_SECONDS" \
    > "$work/run$s.json" &
  sim_pids+=($!)
done
wait_sims "${sim_pids[@]}"
wait "$gen_pid" || true
wait "$arm_pid" || true
printf '  devices: '
sims_summary "$work"/run*.json
printf '  probe:   %s\n' "$(grep -o 'probe_.*' "$work/probe.txt")"
printf '  workstation: %s\n' "$(arm_summary "$work/arm.json")"
printf '  table saves during the phase: %s\n' "$(cat "$work/saves" 2>/dev/null | wc -l)"

echo "link: keep-alives from one socket at $ARM_RATE/s for $ARM_SECONDS s, the workstation" \
  "leaving every ${NOACK_EVERY}th frame unacknowledged:"
rm -f "$work/saves"
# The workstation starts when load_gen's registration is done.
"${loadpin[@]}" "$BIN/load_gen" --server "$PORT" --devices "$GEN_DEVICES" --rate "$ARM_RATE" \
  --seconds "$ARM_SECONDS" --cpu-pid "$server" > "$work/probe.txt" 2> "$work/gen.err" &
gen_pid=$!
for _ in $(seq 600); do grep -q registered "$work/gen.err" && break; sleep 0.2; done
sed 's/^/  load_gen: /' "$work/gen.err"
arm "$ARM_SECONDS" --no-ack-every "$NOACK_EVERY"
wait "$gen_pid" || true
wait "$arm_pid" || true
printf '  keep-alives: %s\n' "$(cat "$work/probe.txt")"
printf '  workstation: %s\n' "$(arm_summary "$work/arm.json")"
printf '  table saves during the phase: %s\n' "$(cat "$work/saves" 2>/dev/null | wc -l)"

kill -TERM "$server"
wait "$server" || true
server=""
echo "Lock holds over the whole run (registration, both phases, saves, supervision, link):"
grep -E "^Lock held|^  holder's" "$work/server.log" | sed 's/^/  /'
