#!/usr/bin/env bash
# The Debian package, made from this build and tried as a user would try it:
# its file list, its desktop entry (desktop-file-validate) and lintian; then,
# as root, `apt-get install` of the file, the installed program started by
# its path under the window tests' private X server and session bus (its
# window must draw the page), `apt-get remove`, and nothing of it left.
#
#   package_test.sh <source folder> <build folder>
#
# Exits 77 (skipped) after the checks of the file when not root, or when a
# keelbrix package is already installed here (it is not ours to remove).
set -euo pipefail
src=$1
build=$2
fail() {
  echo "package: $*" >&2
  exit 1
}

deb=$("$src/scripts/package" --build "$build" | tail -n 1)
[[ -f $deb ]] || fail "scripts/package made no package ($deb)"
[[ $(basename "$deb") =~ ^keelbrix_[0-9]+\.[0-9]+\.[0-9]+_amd64\.deb$ ]] || fail "unexpected name $(basename "$deb")"
work=$(mktemp -d)
installed=0
cleanup() {
  ((installed)) && apt-get remove -y -qq keelbrix >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# The files, and nothing else.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' | sort >"$work/files"
{
  echo /usr/bin/keelbrix
  echo /usr/share/applications/keelbrix.desktop
  echo /usr/share/doc/keelbrix/changelog.gz
  echo /usr/share/doc/keelbrix/copyright
  for side in 16 22 24 32 48 64 128 256; do echo "/usr/share/icons/hicolor/${side}x${side}/apps/keelbrix.png"; done
  echo /usr/share/man/man1/keelbrix.1.gz
} | sort >"$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above"

# Its dependencies are the program's libraries, and no build-only package.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *libwebkit2gtk-4.1-0* && $depends == *libgtk-3-0* ]] || fail "Depends lacks the web view: $depends"
[[ $depends != *-dev* ]] || fail "Depends names a build package: $depends"

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/keelbrix.desktop" || fail "the desktop entry is not valid"
lintian --fail-on error "$deb" || fail "lintian reports an error"
echo "package: $(basename "$deb"): files, desktop entry and lintian pass"

if [[ $(id -u) -ne 0 ]]; then
  echo "package: installing and removing it needs root; skipped"
  exit 77
fi
if dpkg-query -W -f='${Status}' keelbrix 2>/dev/null | grep -q ' installed$'; then
  echo "package: a keelbrix package is already installed here; skipped"
  exit 77
fi

installed=1
apt-get install -y -qq "$deb" >/dev/null || fail "apt-get install failed"
while read -r f; do [[ -e $f ]] || fail "$f was not installed"; done <"$work/files"
[[ $(command -v keelbrix) == /usr/bin/keelbrix ]] || fail "keelbrix is not on PATH after the install"

log=$work/window.log
KB_PACKAGE_EXE=/usr/bin/keelbrix dbus-run-session -- "$build/shell_gtk_window_suite" \
  --gtest_filter='WithWatcher.TheInstalledProgramDrawsThePage' >"$log" 2>&1 || {
  cat "$log" >&2
  fail "the installed program did not draw its window"
}
grep -q '^\[  PASSED  \] 1 test' "$log" && ! grep -q 'SKIPPED' "$log" || {
  cat "$log" >&2
  fail "the window test of the installed program did not run"
}

apt-get remove -y -qq keelbrix >/dev/null || fail "apt-get remove failed"
installed=0
while read -r f; do [[ ! -e $f ]] || fail "$f is left after the removal"; done <"$work/files"
[[ ! -e /usr/share/doc/keelbrix ]] || fail "/usr/share/doc/keelbrix is left after the removal"
! dpkg-query -W -f='${Status}' keelbrix 2>/dev/null | grep -q ' installed$' || fail "still installed"
echo "package: installed, drew its window, removed without a trace"
