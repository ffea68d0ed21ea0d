#!/usr/bin/env bash
# Installs the build given as $1 into a throwaway prefix whose path holds a blank and a quote
# (the desktop entry must still name the executable), then checks what a desktop reads: the
# entry (valid, Exec on the installed program, Icon resolvable in hicolor, the sayo: scheme
# handled by it), and that the installed program runs.
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/sayo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/opt/Sayo \"beta\""
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "cmake --install"; }

exe="$prefix/bin/sayo"
entry="$prefix/share/applications/app.sayo.desktop.desktop"
[[ -x $exe ]] || fail "no executable at $exe"
[[ -f $entry ]] || fail "no desktop entry at $entry"
for size in 32x32 128x128 256x256; do
  [[ -f $prefix/share/icons/hicolor/$size/apps/app.sayo.desktop.png ]] || fail "no $size icon"
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/app.sayo.desktop.svg ]] || fail "no scalable icon"

if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate"
fi
grep -qx 'Icon=app.sayo.desktop' "$entry" || fail "Icon= is not the icons' name"
grep -qx 'MimeType=x-scheme-handler/sayo;' "$entry" || fail "the entry does not declare the sayo: scheme"

# What a desktop launches: Exec as GLib's launcher reads it (the string unescaped, then split by
# the shell rules the entry's quoting follows).
cat >"$work/exec.c" <<'C'
#include <glib.h>
#include <stdio.h>
int main(int argc, char** argv) {
  GKeyFile* file = g_key_file_new();
  if (argc < 2 || !g_key_file_load_from_file(file, argv[1], G_KEY_FILE_NONE, NULL)) return 2;
  char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", NULL);
  char** words = NULL;
  if (!exec || !g_shell_parse_argv(exec, NULL, &words, NULL)) return 3;
  printf("%s\n", words[0]);
  return 0;
}
C
cc "$work/exec.c" -o "$work/exec" $(pkg-config --cflags --libs glib-2.0) || fail "cannot build the entry reader"
named=$("$work/exec" "$entry")
[[ $named == "$exe" ]] || fail "Exec names '$named', not '$exe'"

# The scheme handler as GIO finds it on a desktop whose data folders are the prefix's.
export XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS="$work/etc"
handler=$(gio mime x-scheme-handler/sayo 2>&1 || true)
[[ $handler == *app.sayo.desktop.desktop* ]] || fail "the sayo: scheme is not handled by the entry: $handler"

# The installed program starts (the web interface is inside it); without a display it stops with
# the start-up failure status.
set +e
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" SAYO_SENTRY_DISABLE=1 NO_COLOR=1 timeout 30 "$exe" 2>&1)
status=$?
set -e
[[ $status == 101 && $out == *"cannot be built"* ]] || fail "the installed program: status $status: $out"
echo "installed and checked under $prefix"
