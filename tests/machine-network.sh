#!/usr/bin/env bash
# Runs a command (the test suite) and fails when the machine's own routes,
# addresses or permanent neighbour entries differ afterwards. Tests run as
# root; none of them may change the machine's network.
#   tests/machine-network.sh COMMAND [ARGS...]
# Without iproute2 the command runs unchecked, with a note.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

snapshot() {
  echo "# routes"
  # Every table, both families; the route cache and kernel-expired entries
  # are not the machine's configuration.
  ip -4 route show table all 2>/dev/null | grep -v ' cache' | sort
  ip -6 route show table all 2>/dev/null | grep -v ' cache' | sed 's/ expires [0-9]*sec//' | sort
  echo "# addresses"
  # Lifetimes count down by themselves; the addresses are what matters.
  ip -o addr show 2>/dev/null | sed -E 's/\\ +valid_lft.*//; s/ +valid_lft.*//' | sort
  echo "# neighbours"
  # Dynamic entries come and go with traffic; permanent ones are set up.
  ip neigh show nud permanent 2>/dev/null | sort
}

if ! command -v ip >/dev/null 2>&1; then
  echo "machine-network: no iproute2, the machine's network is not checked" >&2
  exec "$@"
fi

before=$(snapshot)
"$@"
status=$?
after=$(snapshot)

if [ "$before" != "$after" ]; then
  echo "machine-network: the machine's network changed during the run:" >&2
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2
  [ $status -eq 0 ] && status=1
fi
exit $status
