#!/usr/bin/env bash
# The Debian package's road on this machine: scripts/package builds it from the given build,
# lintian finds no error in it, `apt-get install` installs it, the installed /usr/bin/sayo starts on
# a private desktop (hotkey bound, tray icon registered, window shown), and `apt-get remove` (with
# `purge` when remove keeps anything) leaves nothing of it behind.
#
# It installs into the real system: it needs root (CI runs as root) and skips otherwise; it holds a
# machine-wide lock so that no other run installs or removes sayo meanwhile; and it leaves alone,
# skipping, a machine that has a sayo package or any of the package's files already.
#   deb_test.sh <source dir> <build dir> <installed_start program>
set -euo pipefail
source_dir=$1
build=$2
probe=$3
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ $(id -u) == 0 ]] || skip "installing a package needs root (CI runs as root)"
for tool in lintian dpkg-shlibdeps help2man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/sayo-deb-test.XXXXXX")
installed=0
apt() {
  flock /tmp/sayo-apt.lock env DEBIAN_FRONTEND=noninteractive \
    apt-get -y -q -o DPkg::Lock::Timeout=600 "$@" >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log" >&2; fail "apt-get $*"; }
}
cleanup() {
  # Only a sayo this run installed: the checks below made sure there was none before.
  if ((installed)) && dpkg-query -W sayo >/dev/null 2>&1; then
    flock /tmp/sayo-apt.lock env DEBIAN_FRONTEND=noninteractive \
      apt-get -y -q -o DPkg::Lock::Timeout=600 purge sayo >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# apt reads a local package as its unprivileged user.
chmod 755 "$work"

# ---- build and check the package ----
SAYO_BUILD_DIR=$build "$source_dir/scripts/package" --no-build --output "$work" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "scripts/package"; }
cat "$work/package.log"
deb=$(tail -n 1 "$work/package.log")
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "sayo_${version}_amd64.deb" ]] || fail "package named $(basename "$deb")"
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )git(,|$)' || fail "git is not among the dependencies"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "the web view library is not among the dependencies"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||' >"$work/contents"
for file in /usr/bin/sayo /usr/share/applications/app.sayo.desktop.desktop \
  /usr/share/icons/hicolor/{32x32,128x128,256x256}/apps/app.sayo.desktop.png \
  /usr/share/icons/hicolor/scalable/apps/app.sayo.desktop.svg /usr/share/doc/sayo/copyright \
  /usr/share/doc/sayo/changelog.gz /usr/share/man/man1/sayo.1.gz; do
  grep -qx "$file" "$work/contents" || fail "the package lacks $file"
done
if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Eq '(pre|post)(inst|rm)$'; then
  fail "the package has maintainer scripts; dpkg's triggers refresh the caches"
fi

# No error and no warning; the informational tags that remain are listed.
lintian --display-level '>=info' --fail-on error,warning "$deb" >"$work/lintian.log" 2>"$work/lintian.err" ||
  { cat "$work/lintian.log" "$work/lintian.err" >&2; fail "lintian"; }
echo "lintian: no errors or warnings; $(grep -c '^I:' "$work/lintian.log" || true) informational tags:"
sed 's/^/  /' "$work/lintian.log"

# ---- install ----
exec 9>/tmp/sayo-package-test.lock
flock -w 900 9 || fail "another run held the package lock for 15 minutes"
status=$(dpkg-query -W -f='${db:Status-Status}' sayo 2>/dev/null || true)
if [[ -n $status && $status != not-installed ]]; then
  skip "this machine has a sayo package ($status), which the test leaves as it is"
fi
while read -r path; do
  if [[ -n $path && ! -d $path && -e $path ]]; then
    skip "$path exists on this machine and is not the test's to replace"
  fi
done <"$work/contents"

touch "$work/before"
installed=1
apt install "$deb"
[[ $(dpkg-query -W -f='${db:Status-Abbrev}' sayo) == "ii " ]] || fail "sayo is not installed after apt-get install"
dpkg -L sayo >"$work/installed"
[[ $(/usr/bin/sayo --version) == "sayo $version" ]] || fail "/usr/bin/sayo --version: $(/usr/bin/sayo --version)"

# The triggers refreshed the desktop's caches: the sayo: scheme and the icon are found.
handler=$(env XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" gio mime x-scheme-handler/sayo 2>&1 || true)
[[ $handler == *app.sayo.desktop.desktop* ]] || fail "no handler for sayo: links: $handler"
if command -v update-desktop-database >/dev/null; then
  grep -q '^x-scheme-handler/sayo=.*app.sayo.desktop.desktop' /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not list the sayo: handler"
fi
icon_cache=/usr/share/icons/hicolor/icon-theme.cache
if [[ -f $icon_cache ]]; then
  grep -qa 'app\.sayo\.desktop' "$icon_cache" || fail "the hicolor icon cache does not hold the icon"
fi

# ---- the installed program on a private desktop ----
"$source_dir/scripts/desktop-env" "$probe" /usr/bin/sayo || fail "the installed /usr/bin/sayo"

# ---- remove, and purge what remove keeps ----
apt remove sayo
status=$(dpkg-query -W -f='${db:Status-Status}' sayo 2>/dev/null || true)
# Without configuration files, remove leaves nothing for purge (apt then no longer knows sayo).
if [[ $status == config-files ]]; then
  apt purge sayo
  status=$(dpkg-query -W -f='${db:Status-Status}' sayo 2>/dev/null || true)
fi
installed=0
[[ -z $status || $status == not-installed ]] || fail "after apt-get remove and purge: $status"

left=()
while read -r path; do
  [[ -z $path || $path == /. ]] && continue
  if [[ -d $path && ! -L $path ]]; then
    # A folder may stay only when another package owns it.
    dpkg -S "$path" >/dev/null 2>&1 || left+=("$path/")
  elif [[ -e $path || -L $path ]]; then
    left+=("$path")
  fi
done <"$work/installed"
while read -r path; do left+=("$path (made during the run)"); done < <(
  find /usr /etc /opt /var/lib/dpkg/info /var/lib/dpkg/alternatives -cnewer "$work/before" -iname '*sayo*' 2>/dev/null)
if grep -q 'sayo' /usr/share/applications/mimeinfo.cache 2>/dev/null; then left+=("the sayo: handler in mimeinfo.cache"); fi
if [[ -f $icon_cache ]] && grep -qa 'app\.sayo\.desktop' "$icon_cache"; then left+=("the icon in $icon_cache"); fi
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
echo "installed $(wc -l <"$work/installed") paths, started, removed: nothing left behind"
