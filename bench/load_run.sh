#!/usr/bin/env bash
# Load run of the whole server: the standard edition headless on loopback,
# DEVICES simulated devices registered, then keep-alives at rising rates.
# Prints, per rate, telegrams sent, answered, missing and the answer latency
# percentiles. Usage: bench/load_run.sh [BUILD_DIR]   (default: build)
#
# Devices are split over several simulators, since each device has its own
# socket and one process may not open 20,000 of them.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build}/bin
DEVICES=${DEVICES:-20000}
PER_SIM=${PER_SIM:-10000}
RATES=${RATES:-"1000 4400 10000 20000 30000 40000"}
DURATION=${DURATION:-10}
PORT=${PORT:-29500}

. bench/server.sh
start_server "$PORT"
sleep 0.5

sims=$(( (DEVICES + PER_SIM - 1) / PER_SIM ))
# Simulator s plays console numbers from (s*100+1)/1/1 with seeds of its own.
sim_args() {
  local s=$1 n=$PER_SIM
  [ $(( (s + 1) * PER_SIM )) -gt "$DEVICES" ] && n=$(( DEVICES - s * PER_SIM ))
  printf -- '--server 127.0.0.1:%s --devices %s --first %s/1/1 --seed %02X000001 --id %02X0000000001 --unique %X001 --state %s --quiet --json' \
    "$PORT" "$n" $(( s * 100 + 1 )) $(( s + 16 )) $(( s + 2 )) $(( s + 1 )) "$work/state$s"
}

summary() {  # file... -> one line of totals
  python3 - "$@" <<'PY'
import json, sys
runs = [json.load(open(f)) for f in sys.argv[1:]]
tot = lambda k: sum(r[k]["total"] for r in runs)
lat = lambda p: max(r["latency_ms"][p] for r in runs)
print(f'sent {tot("sent"):>8} ok {tot("ok"):>8} missing {tot("missing"):>6} bad {tot("bad"):>4}'
      f'  p50 {lat("p50"):.3f} p90 {lat("p90"):.3f} p99 {lat("p99"):.3f} max {lat("max"):.3f} ms'
      f'  (worst simulator)')
PY
}

start=$(date +%s.%N)
for s in $(seq 0 $((sims - 1))); do
  # shellcheck disable=SC2046
  "$BIN/lorvex-devsim" $(sim_args "$s") --register-only > "$work/reg$s.json" &
done
for p in $(jobs -p); do [ "$p" = "$server" ] || wait "$p" || true; done
end=$(date +%s.%N)
echo "registration of $DEVICES devices: $(python3 -c "print(f'{$end-$start:.1f}')") s"
summary "$work"/reg*.json

for rate in $RATES; do
  per=$(( rate / sims ))
  for s in $(seq 0 $((sims - 1))); do
    # shellcheck disable=SC2046
    "$BIN/lorvex-devsim" $(sim_args "$s") --rate "$per" --duration "$DURATION" > "$work/run$s.json" &
  done
  for p in $(jobs -p); do [ "$p" = "$server" ] || wait "$p" || true; done
  printf 'rate %6s/s: ' "$rate"
  summary "$work"/run*.json
done
