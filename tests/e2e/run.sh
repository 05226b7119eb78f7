#!/usr/bin/env bash
# Runs end-to-end test modules (python unittest names) inside network and PID namespaces of
# their own: nothing the app probes leaves the machine, and every process the tests start ends
# with the namespace.
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")"
if [ -z "${TAVRINHOLM_E2E_NS:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then ns=(unshare --net --pid --fork --mount-proc)
  else ns=(unshare --map-root-user --net --pid --fork --mount-proc); fi
  exec "${ns[@]}" env TAVRINHOLM_E2E_NS=1 bash "$self" "$@"
fi
# The WebDriver listens on loopback. /sys is mounted anew so that /sys/class/net shows this
# namespace's interfaces (the mount namespace is private: --mount-proc makes one).
ip link set lo up
mount -t sysfs sysfs /sys
exec /usr/bin/python3 -m unittest -v "$@"
