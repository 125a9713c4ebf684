#!/usr/bin/env bash
# The Python package as pip and python3 -m build make it from a copy of the sources:
# without CMake or a compiler on the PATH, or without pybind11, pip's build ends naming
# what is missing; with them, pip installs it (no build isolation, Debian's setuptools and pybind11) into a
# virtual environment that sees the system's pandas, where it scores a basket, and a
# wheel holds the extension and its own module. The build runs in BUILD_DIR (already
# built), so that this stays quick; CI builds one from scratch (.ci/run).
# Usage: python_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
# pip builds in the source folder; a copy keeps the checkout clean.
tar -C "$src" --exclude=./.git --exclude='./build*' --exclude=./python/build --exclude='*.egg-info' -cf - . |
  tar -C "$work" --one-top-level=src -xf -

# No cmake and no compiler: only the interpreter's own folder on the PATH.
mkdir "$work/bare"
ln -s /usr/bin/python3 "$work/bare/python3"
if out="$(env -u CXX PATH="$work/bare" /usr/bin/python3 -m pip install --no-build-isolation --no-deps \
            --target "$work/nowhere" "$work/src/python" 2>&1)"; then
  fail "pip built zyn without CMake or a compiler"
fi
for need in "CMake (Debian package cmake)" "a C++ compiler (Debian package g++)"; do
  [[ "$out" == *"$need"* ]] || fail "pip's message does not name $need: $out"
done
# No pybind11 for CMake (as if pybind11-dev were not installed).
if out="$(ZYN_CMAKE_ARGS=-DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON /usr/bin/python3 -m pip install \
            --no-build-isolation --no-deps --target "$work/nowhere" "$work/src/python" 2>&1)"; then
  fail "pip built zyn without pybind11"
fi
[[ "$out" == *"needs pybind11 (Debian package pybind11-dev)"* ]] || fail "pip's message does not name pybind11: $out"
rm -rf "$work/src/python/build"

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
ZYN_CMAKE_BUILD_DIR="$build" "$work/venv/bin/python" -m pip install -q --no-build-isolation --no-deps \
  "$work/src/python" > "$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; fail "pip install failed"; }
(cd "$work" && "$work/venv/bin/python" - "$build/bin/zyn" <<'PY'
import os
import subprocess
import sys

import pandas as pd
import zyn

where = os.path.dirname(zyn.__file__)
assert where.startswith(sys.prefix), where
assert os.path.isfile(os.path.join(where, "libzyncartr.so")), os.listdir(where)
trans = pd.DataFrame({"c": [1, 1, 2], "item": ["A", "B", "A"]})
rules = pd.DataFrame({"RULEID": [7], "LHS": [1], "RHS": [1], "COUNT": [1], "CONF": [1.0],
                      "LIFT": [1.0], "SUPPORT": [1.0], "ITEM1": ["A"], "ITEM2": ["B"]})
assert zyn.score(trans, rules, id="c", item="item")["RULEID"].tolist() == [7]
from importlib.metadata import version
tool = subprocess.run([sys.argv[1], "--version"], capture_output=True, text=True, check=True).stdout.split()[1]
assert version("zyn") == tool, (version("zyn"), tool)
if hasattr(zyn, "__version__"):
    assert zyn.__version__ == tool, (zyn.__version__, tool)
PY
) || fail "the package pip installed does not work"

if /usr/bin/python3 -c "import build" 2> /dev/null; then
  ZYN_CMAKE_BUILD_DIR="$build" /usr/bin/python3 -m build --wheel --no-isolation --outdir "$work/dist" \
    "$work/src/python" > "$work/wheel.log" 2>&1 || { cat "$work/wheel.log" >&2; fail "python3 -m build failed"; }
  wheel=$(ls "$work"/dist/zyn-*.whl)
  listing="$(/usr/bin/python3 -m zipfile -l "$wheel")"
  for f in zyn/__init__.py zyn/libzyncartr.so "zyn/_zyn.cpython-"; do
    [[ "$listing" == *"$f"* ]] || fail "the wheel has no $f: $listing"
  done
fi
echo "the Python package builds and installs"
