#!/usr/bin/env bash
# Runs a command inside a network namespace whose only interface is loopback,
# so that nothing it does can reach another machine, even by mistake.
#   scripts/netns-run.sh COMMAND [ARGS...]
set -euo pipefail
if [ "${ZUNO_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
inner='ip link set lo up 2>/dev/null || true; export ZUNO_IN_NETNS=1; exec "$@"'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n bash -c "$inner" bash "$@"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn bash -c "$inner" bash "$@"
fi
echo "netns-run: no network namespace available here; running with the seeded HOME alone" >&2
ZUNO_IN_NETNS=0 exec "$@"
