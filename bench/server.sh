# Sourced by the run scripts: start_server PORT starts the standard edition
# headless on loopback in a scratch data directory ($work) with registration
# always open; the server is stopped and $work removed when the script ends.
# The Internet check stays off, so nothing leaves the machine. PIN=CPUS
# runs the server on those cores.
start_server() {
  work=$(mktemp -d)
  server=""
  trap 'stop_server' EXIT
  printf '[Form1]\nCheckBox_Internet=0\nIpAdrrServ_1=127.0.0.1\nEditPortServ1=%s\n' "$1" > "$work/lorvex-server.ini"
  # JOURNAL=0 runs the server without its event journal, for comparison.
  printf '[Journal]\nEnabled=%s\n' "${JOURNAL:-1}" >> "$work/lorvex-server.ini"
  ${PIN:+taskset -c "$PIN"} "$BIN/lorvex-server" --headless --dir "$work" --register always > "$work/server.log" 2>&1 &
  server=$!
}

stop_server() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
