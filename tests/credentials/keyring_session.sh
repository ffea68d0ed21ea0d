#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a throwaway, unlocked gnome-keyring, so
# the Secret Service tests touch no real keyring and can run side by side.
# Without dbus-run-session or gnome-keyring-daemon the command still runs, told so by
# SAYO_KEYRING_UNAVAILABLE, and its keyring tests skip.
set -euo pipefail

if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  SAYO_KEYRING_UNAVAILABLE=1 exec "$@"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sayo-keyring-XXXXXX")
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
mkdir -m 0700 "$scratch/run"
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/run
export SAYO_KEYRING_SESSION=1
unset DBUS_SESSION_BUS_ADDRESS

# The keyring daemon leaves when its session bus goes away at the end of dbus-run-session;
# keyring-start returns once it owns the Secret Service name (an earlier call would have the bus
# start a second, locked daemon).
start=$(cd "$(dirname "$0")/../../scripts" && pwd)/keyring-start
dbus-run-session -- bash -c '
  "$0" >/dev/null || exit 1
  exec "$@"
' "$start" "$@"
