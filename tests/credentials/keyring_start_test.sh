#!/usr/bin/env bash
# scripts/keyring-start on a private session bus where another daemon (locked, as one the bus
# starts on demand is) holds the Secret Service name: it fails within its time limit and names
# the holder; with --replace it takes the name over, and the first secret-tool call stores at
# once.
#   keyring_start_test.sh <source dir>
set -euo pipefail
source_dir=$1
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  echo "SKIPPED: dbus-run-session or gnome-keyring-daemon missing"
  exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sayo-keyring-start-XXXXXX")
trap 'rm -rf "$scratch" 2>/dev/null || true' EXIT
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_RUNTIME_DIR=$scratch/run
unset DBUS_SESSION_BUS_ADDRESS

# Each case on a bus and in a runtime folder of its own.
for case in refused replaced; do
  rm -rf "$scratch/run" "$scratch/data"
  mkdir -m 0700 "$scratch/run"
  dbus-run-session -- bash -s "$source_dir/scripts/keyring-start" "$case" <<'SESSION'
set -euo pipefail
start=$1
fail() { echo "FAIL ($2): $1" >&2; exit 1; }
owner() {
  timeout 5 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p' || true
}

# Locked: a store against it would wait on its password prompt.
printf '' | gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
locked=$!
for _ in $(seq 1 50); do
  [[ $(owner) == "$locked" ]] && break
  sleep 0.1
done
[[ $(owner) == "$locked" ]] || fail "the locked daemon did not take the name" "$2"

if [[ $2 == refused ]]; then
  began=$SECONDS
  if out=$("$start" 2>&1); then fail "succeeded beside a daemon holding the name: $out" "$2"; fi
  ((SECONDS - began <= 15)) || fail "took $((SECONDS - began)) s to give up" "$2"
  [[ $out == *"not owned by the daemon just started"*"pid $locked"* ]] || fail "unexpected message: $out" "$2"
else
  pid=$("$start" --replace) || fail "keyring-start --replace failed" "$2"
  [[ $(owner) == "$pid" ]] || fail "the name is owned by $(owner), not by $pid" "$2"
  printf first | timeout 10 secret-tool store --label=test service sayo-test account a || fail "the store failed" "$2"
  [[ $(timeout 10 secret-tool lookup service sayo-test account a) == first ]] || fail "the lookup failed" "$2"
  kill "$pid" 2>/dev/null || true
fi
kill "$locked" 2>/dev/null || true
SESSION
done
echo "PASSED"
