#!/usr/bin/env bash
# The installed tool works on its own: `cmake --install --prefix` into a staging folder
# and the Debian packages made by cpack (unpacked with dpkg -x) each give a stripped zyn
# that prints its version, finds its module relative to itself and scores the retail
# example, with the reference, the gzipped man pages and (when built) the Python package
# in place. The install writes nothing outside its prefix, the packages carry their
# library dependencies and no folder of the build, and cpack run twice makes the same
# bytes.
# Usage: installed_zyn.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
python=no
grep -q '^ZYN_PYTHON:BOOL=ON$' "$build/CMakeCache.txt" && python=yes

# A small basket scored through the Python package of a tree (its module is a link to
# the tool's).
score_in_python() {
  PYTHONPATH="$1" /usr/bin/python3 - <<'EOF'
import pandas as pd
import zyn
trans = pd.DataFrame({"c": [1, 1, 2], "item": ["A", "B", "A"]})
rules = pd.DataFrame({"RULEID": [7], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [1.0],
                      "LIFT": [1.0], "SUPPORT": [1.0], "ITEM1": ["A"], "ITEM2": ["B"]})
got = zyn.score(trans, rules, id="c", item="item")
assert got["c"].tolist() == [1] and got["RULEID"].tolist() == [7], got
EOF
}

check_tree() {
  local root="$1" what="$2"
  local zyn="$root/bin/zyn"
  [ -x "$zyn" ] || fail "$what: no bin/zyn"
  # Whole outputs are taken first: grep -q closing the pipe early would fail the writer.
  local version
  version="$("$zyn" --version)"
  [[ "$version" == "zyn "[0-9]* ]] || fail "$what: zyn --version printed '$version'"
  [ -f "$root/lib/zyn/libzyncartr.so" ] || fail "$what: no lib/zyn/libzyncartr.so"
  local sections
  for binary in "$zyn" "$root/lib/zyn/libzyncartr.so"; do
    sections="$(readelf -S --wide "$binary")"
    [[ "$sections" != *.debug_* && "$sections" != *.symtab* ]] || fail "$what: $binary is not stripped"
  done
  for doc in cartrec.md databases.md README.md copyright changelog.gz; do
    [ -f "$root/share/doc/zyn/$doc" ] || fail "$what: no share/doc/zyn/$doc"
  done
  for page in man7/zyn-cartrec.7 man1/zyn.1; do
    [ -f "$root/share/man/$page.gz" ] || fail "$what: no share/man/$page.gz"
    # The page renders without warnings from the man macros.
    if command -v groff > /dev/null; then
      local warn
      warn="$(zcat "$root/share/man/$page.gz" | groff -man -Tutf8 -ww -z 2>&1)"
      [ -z "$warn" ] || fail "$what: $page: $warn"
    fi
  done
  # zyn(1) is made from zyn --help: the user's settings and none of the test hooks.
  local man1
  man1="$(zcat "$root/share/man/man1/zyn.1.gz")"
  for s in THREADS PARTBYTES GROUPBYMEM LOCKWAIT DEBUG "zyn\\-cartrec"; do
    [[ "$man1" == *"$s"* ]] || fail "$what: zyn.1 does not mention $s"
  done
  for s in FAILALLOC BLOCKMAX MEMAVAIL_KB WORKERSTOP COMMITKILL; do
    [[ "$man1" != *"$s"* ]] || fail "$what: zyn.1 mentions the test hook $s"
  done
  # A copy of the installed tree elsewhere still finds its module.
  local copy="$work/copy-$what"
  cp -a "$root" "$copy"
  local data="$work/data-$what"
  mkdir -p "$data"
  cp "$src"/examples/retail/*.csv "$src"/examples/retail/*.schema.json "$data"/
  "$copy/bin/zyn" --lib "WORK=$data" "$src/examples/retail/basket.zyn" > "$work/log-$what" 2>&1 || {
    cat "$work/log-$what" >&2
    fail "$what: the installed zyn failed"
  }
  grep -q 'NOTE: CARTREC ended with code 0.' "$work/log-$what"
  [ -s "$data/recs.csv" ] || fail "$what: no OUT= rows"
  if [ "$python" = yes ]; then
    local site
    site="$(cd "$copy" && find . -path '*/zyn/__init__.py' -printf '%h\n')"
    [ -n "$site" ] || fail "$what: no Python package zyn"
    [ -L "$copy/$site/libzyncartr.so" ] || fail "$what: the Python package has its own module, not the tool's"
    score_in_python "$copy/$(dirname "$site")" || fail "$what: the installed Python package did not score"
  fi
}

# A staged install writes every file below its prefix: the Python package in the
# interpreter's folder for packages relative to the prefix, not the system's.
stage="$work/stage"
cmake --install "$build" --prefix "$stage" > "$work/install.log"
outside="$(grep -E '^-- (Installing|Up-to-date): ' "$work/install.log" | sed -E 's/^-- [A-Za-z-]+: //' |
  grep -v "^$stage/" || true)"
[ -z "$outside" ] || fail "cmake --install --prefix wrote outside the prefix: $outside"
outside="$(grep -v "^$stage/" "$build/install_manifest.txt" || true)"
[ -z "$outside" ] || fail "install manifest outside the prefix: $outside"
if [ "$python" = yes ]; then
  [ -f "$stage/lib/python3/dist-packages/zyn/__init__.py" ] || [ -n "$(find "$stage/lib" -path '*-packages/zyn/__init__.py')" ] ||
    fail "no Python package below the prefix"
fi
check_tree "$stage" install

# The packages, made twice into two folders: the same bytes.
for n in 1 2; do
  (cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/pkg$n" > "$work/cpack$n.log" 2>&1) || {
    cat "$work/cpack$n.log" >&2
    exit 1
  }
  rm -rf "$work/pkg$n/_CPack_Packages"
done
(cd "$work/pkg1" && sha256sum ./*.deb) > "$work/sums"
(cd "$work/pkg2" && sha256sum -c --quiet "$work/sums") || fail "two cpack runs made different packages"

deb=$(ls "$work"/pkg1/zyn_*.deb)
depends="$(dpkg-deb --field "$deb" Depends)"
for lib in libc6 libstdc++6 libpq5 libsqlite3-0; do
  [[ "$depends" == *"$lib ("* ]] || fail "zyn depends on '$depends', not $lib"
done
dpkg -x "$deb" "$work/unpacked"
if [ "$python" = yes ]; then
  pydeb=$(ls "$work"/pkg1/python3-zyn_*.deb)
  pydepends="$(dpkg-deb --field "$pydeb" Depends)"
  for need in "zyn (= " python3-pandas libpq5; do
    [[ "$pydepends" == *"$need"* ]] || fail "python3-zyn depends on '$pydepends', not $need"
  done
  [[ "$(dpkg-deb --field "$pydeb" Recommends)" == *python3-distributed* ]] || fail "python3-zyn recommends no Dask"
  [ -z "$(dpkg-deb -c "$deb" | grep -- '-packages/')" ] || fail "the zyn package carries the Python package"
  dpkg -x "$pydeb" "$work/unpacked"
fi
# No file of the packages names the build's or the sources' folder (man pages unpacked).
found="$(cd "$work/unpacked" && { grep -rlF -e "$build" -e "$src" . || true
  find . -name '*.gz' -exec sh -c 'zcat "$1" | grep -qF -e "$2" -e "$3" && echo "$1"' _ {} "$build" "$src" \; ; })"
[ -z "$found" ] || fail "the packages name the build folder in: $found"
check_tree "$work/unpacked/usr" deb

# lintian, where it is installed, finds nothing the packages do not explain.
if command -v lintian > /dev/null; then
  tags="$(lintian "$work"/pkg1/*.deb 2>&1 | grep -E '^[EW]: ' || true)"
  [ -z "$tags" ] || fail "lintian: $tags"
fi
echo "installed trees work"
