#!/bin/bash
# Runs every fuzz target at once for SECONDS, each on a core of its own
# (round robin over the cores this process may use when there are fewer),
# from its seed corpus in fuzz/corpus/<target> and the corpus earlier runs
# kept in BUILD/fuzz/corpus/<target>. Prints each target's executions per
# second; fails when any target found something, naming the reproducer.
#
#   fuzz/run-all.sh BUILD SECONDS
set -u
build=${1:?build directory}
seconds=${2:?seconds}
src=$(cd "$(dirname "$0")" && pwd)

# The cores we may use, from a list such as "0-11,13".
cores=()
list=$(taskset -pc $$ 2>/dev/null | sed 's/.*: *//')
IFS=, read -ra ranges <<<"${list:-0-$(($(nproc) - 1))}"
for r in "${ranges[@]}"; do
  if [[ $r == *-* ]]; then
    for ((c = ${r%-*}; c <= ${r#*-}; ++c)); do cores+=("$c"); done
  else
    cores+=("$r")
  fi
done

names=()
pids=()
i=0
for cpp in "$src"/fuzz_*.cpp; do
  name=$(basename "$cpp" .cpp)
  exe=$build/bin/$name
  [[ -x $exe ]] || { echo "missing $exe" >&2; exit 1; }
  work=$build/fuzz/corpus/$name
  runs=$build/fuzz/runs/$name
  mkdir -p "$work" "$runs"
  rm -f "$runs"/crash-* "$runs"/leak-* "$runs"/oom-* "$runs"/timeout-*
  seeds=()
  [[ -d $src/corpus/$name ]] && seeds=("$src/corpus/$name")
  core=${cores[i % ${#cores[@]}]}
  # As under ctest (see CMakeLists.txt): huge shadow pages for fuzz_ndx only.
  asan=detect_leaks=1
  [[ $name == fuzz_ndx ]] && asan+=:no_huge_pages_for_shadow=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-$asan} \
    taskset -c "$core" "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$runs/" "$work" "${seeds[@]}" >"$runs/log" 2>&1 &
  pids+=($!)
  names+=("$name")
  echo "$name on core $core"
  i=$((i + 1))
done

failed=0
for k in "${!pids[@]}"; do
  name=${names[k]}
  log=$build/fuzz/runs/$name/log
  if wait "${pids[k]}"; then
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf '%-20s ok     %8s exec/s\n' "$name" "${execs:-?}"
  else
    failed=1
    unit=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    printf '%-20s FAILED %s\n' "$name" "reproducer: ${unit:-none written}, log: $log"
  fi
done
exit $failed
