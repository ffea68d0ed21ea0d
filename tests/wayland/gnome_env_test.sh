#!/usr/bin/env bash
# scripts/gnome-env with a GNOME Shell that no longer acts on SIGTERM (one hung at start-up does
# not): the script still ends, within its own time limit, and leaves neither the shell nor its
# folder behind.
#   gnome_env_test.sh <source dir>
set -euo pipefail
source_dir=$1
if [[ ! -x /usr/bin/gnome-shell ]]; then
  echo "SKIPPED: GNOME Shell is not installed (scripts/setup installs the GNOME test session)"
  exit 0
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/sayo-gnome-env-test.XXXXXX")
shell_pid=""
finish() {
  # The stopped shell, should the script have left it.
  if [[ -n $shell_pid ]] && grep -qa sayo-gnome "/proc/$shell_pid/environ" 2>/dev/null; then
    kill -KILL "$shell_pid" 2>/dev/null || true
  fi
  # And the session's folder.
  if [[ -s $scratch/runtime ]]; then rm -rf "$(dirname "$(cat "$scratch/runtime")")"; fi
  rm -rf "$scratch"
}
trap finish EXIT

# Inside the session: the shell stops (as a hung one, it takes no signal but SIGKILL), then the
# command ends.
set +e
timeout 150 "$source_dir/scripts/gnome-env" bash -c '
  set -e
  echo "$XDG_RUNTIME_DIR" >"$0/runtime"
  [[ -z ${SAYO_WAYLAND_SKIP:-} ]] || { echo "$SAYO_WAYLAND_SKIP" >"$0/skipped"; exit 0; }
  pid=$(timeout 5 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.gnome.Shell | sed -n "s/^(uint32 \([0-9]*\),)$/\1/p")
  echo "$pid" >"$0/shell"
  kill -STOP "$pid"' "$scratch" >"$scratch/log" 2>&1
status=$?
set -e
if [[ -f $scratch/skipped ]]; then
  echo "SKIPPED: $(cat "$scratch/skipped")"
  exit 0
fi
shell_pid=$(cat "$scratch/shell" 2>/dev/null || true)
[[ -n $shell_pid ]] || { cat "$scratch/log"; echo "FAIL: the session did not say its shell" >&2; exit 1; }
if ((status != 0)); then
  tail -n 20 "$scratch/log"
  echo "FAIL: gnome-env did not end on its own (status $status)" >&2
  exit 1
fi
if [[ -e /proc/$shell_pid ]] && grep -qa sayo-gnome "/proc/$shell_pid/environ" 2>/dev/null; then
  echo "FAIL: the shell was left running" >&2
  exit 1
fi
runtime=$(cat "$scratch/runtime")
if [[ -e $(dirname "$runtime") ]]; then
  echo "FAIL: the session's folder $(dirname "$runtime") was left behind" >&2
  exit 1
fi
echo "gnome-env ended a shell that took no SIGTERM and left nothing behind"
