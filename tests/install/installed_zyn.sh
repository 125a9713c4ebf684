#!/usr/bin/env bash
# The installed tool works on its own: `cmake --install` into a staging folder and the
# Debian package made by cpack (unpacked with dpkg -x) each give a zyn that prints its
# version, finds its module relative to itself and scores the retail example, with the
# reference and the man pages in place.
# Usage: installed_zyn.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

check_tree() {
  local root="$1" what="$2"
  local zyn="$root/bin/zyn"
  [ -x "$zyn" ] || { echo "$what: no bin/zyn" >&2; exit 1; }
  # Whole outputs are taken first: grep -q closing the pipe early would fail the writer.
  local version
  version="$("$zyn" --version)"
  [[ "$version" == "zyn "[0-9]* ]] || { echo "$what: zyn --version printed '$version'" >&2; exit 1; }
  [ -f "$root/lib/zyn/libzyncartr.so" ] || { echo "$what: no lib/zyn/libzyncartr.so" >&2; exit 1; }
  for doc in cartrec.md databases.md README.md; do
    [ -f "$root/share/doc/zyn/$doc" ] || { echo "$what: no share/doc/zyn/$doc" >&2; exit 1; }
  done
  for page in man7/zyn-cartrec.7 man1/zyn.1; do
    [ -f "$root/share/man/$page" ] || { echo "$what: no share/man/$page" >&2; exit 1; }
    # The page renders without warnings from the man macros.
    if command -v groff > /dev/null; then
      local warn
      warn="$(groff -man -Tutf8 -ww -z "$root/share/man/$page" 2>&1)"
      [ -z "$warn" ] || { echo "$what: $page: $warn" >&2; exit 1; }
    fi
  done
  # A copy of the installed tree elsewhere still finds its module.
  local copy="$work/copy-$what"
  cp -a "$root" "$copy"
  local data="$work/data-$what"
  mkdir -p "$data"
  cp "$src"/examples/retail/*.csv "$src"/examples/retail/*.schema.json "$data"/
  "$copy/bin/zyn" --lib "WORK=$data" "$src/examples/retail/basket.zyn" > "$work/log-$what" 2>&1 || {
    echo "$what: the installed zyn failed:" >&2
    cat "$work/log-$what" >&2
    exit 1
  }
  grep -q 'NOTE: CARTREC ended with code 0.' "$work/log-$what"
  [ -s "$data/recs.csv" ] || { echo "$what: no OUT= rows" >&2; exit 1; }
}

# DESTDIR keeps every file below the staging folder, also those of install rules with an
# absolute destination (the Python package's site folder), so the test never writes
# into the system.
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr > /dev/null
check_tree "$work/staged/usr" install

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg" > "$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb=$(ls "$work"/pkg/zyn_*.deb)
fields="$(dpkg-deb --field "$deb" Package Version Depends)"
[[ "$fields" == "Package: zyn"* ]] || { echo "package fields: $fields" >&2; exit 1; }
dpkg -x "$deb" "$work/unpacked"
check_tree "$work/unpacked/usr" deb
echo "installed trees work"
