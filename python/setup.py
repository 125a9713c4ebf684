"""The build step of the Python package zyn: CMake builds the extension zyn._zyn and the
procedure module from the source tree this folder belongs to, and both are put into the
package beside its Python files. pyproject.toml holds everything else.

ZYN_CMAKE_BUILD_DIR names a configured CMake build folder (a developer's build) to build
the package in instead of configuring a fresh one; ZYN_CMAKE_ARGS adds options to the
configuration of a fresh one.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
WHOLE_TREE = ("zyn is built from its whole source tree (the host and module in C++ beside python/), "
              "so a wheel is made from a checkout: python3 -m build --wheel ./python")


def project_version() -> str:
    """The version of project() in the top CMakeLists.txt, which zyn --version prints."""
    if not (ROOT / "zyn" / "CMakeLists.txt").is_file():
        raise SystemExit(WHOLE_TREE + f"; {ROOT} is not one")
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*zyn_cartrec\s+VERSION\s+([0-9][0-9.]*)", text)
    if found is None:
        raise RuntimeError(f"no project version in {ROOT / 'CMakeLists.txt'}")
    return found.group(1)


def missing_tools() -> list[str]:
    """What the build needs and this machine lacks, each with the Debian package."""
    missing = []
    if shutil.which("cmake") is None:
        missing.append("CMake (Debian package cmake)")
    compilers = [os.environ["CXX"]] if os.environ.get("CXX") else ["c++", "g++", "clang++"]
    if not any(shutil.which(shlex.split(c)[0]) for c in compilers if c.strip()):
        missing.append("a C++ compiler (Debian package g++)")
    return missing


class CMakeBuild(build_ext):
    """Builds the CMake target zyn_python and copies its files into the package."""

    def run(self) -> None:
        missing = missing_tools()
        if missing:
            raise SystemExit("zyn cannot be built here: it needs " + " and ".join(missing) +
                             " (tools/install-deps installs everything the build needs)")
        given = os.environ.get("ZYN_CMAKE_BUILD_DIR")
        if given:
            build_dir = Path(given).resolve()
            if not (build_dir / "CMakeCache.txt").is_file():
                raise SystemExit(f"ZYN_CMAKE_BUILD_DIR={given} is not a configured CMake build folder")
        else:
            build_dir = (Path(self.build_temp) / "cmake").resolve()
            build_dir.mkdir(parents=True, exist_ok=True)
            self._cmake(["cmake", "-S", str(ROOT), "-B", str(build_dir), f"-DPython_EXECUTABLE={sys.executable}",
                         "-DZYN_PYTHON=ON", "-DCMAKE_BUILD_TYPE=Release", "-DZYN_TESTS=OFF", "-DZYN_BENCH=OFF",
                         "-DZYN_DOCS=OFF"] + shlex.split(os.environ.get("ZYN_CMAKE_ARGS", "")), "configuring")
        self._cmake(["cmake", "--build", str(build_dir), "--target", "zyn_python",
                     "-j", str(os.cpu_count() or 2)], "building")
        built = build_dir / "python" / "zyn"
        target = Path(self.build_lib) / "zyn"
        target.mkdir(parents=True, exist_ok=True)
        extensions = sorted(built.glob("_zyn.*.so"))
        if not extensions:
            raise SystemExit(f"the CMake build made no extension in {built}")
        # The wheel carries its own copy of the module: it is installed without the tool.
        # Both without debug information, which a build folder may have.
        strip = shutil.which("strip")
        for f in extensions + [built / "libzyncartr.so"]:
            shutil.copyfile(f, target / f.name)
            if strip:
                subprocess.run([strip, "--strip-unneeded", str(target / f.name)], check=True)

    @staticmethod
    def _cmake(command: list[str], what: str) -> None:
        run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode != 0:
            lines = [line for line in run.stdout.splitlines() if line.strip()]
            first = next((i for i, line in enumerate(lines) if "Error" in line), max(len(lines) - 25, 0))
            raise SystemExit(f"CMake failed {what} zyn:\n" + "\n".join(lines[first:first + 25]) +
                             "\n(tools/install-deps installs everything the build needs)")


class NoSourceArchive(sdist):
    """A source archive of python/ alone could not build the extension: refused."""

    def run(self) -> None:
        raise SystemExit("no source archive of python/ alone: " + WHOLE_TREE)


setup(
    version=project_version(),
    ext_modules=[Extension("zyn._zyn", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": NoSourceArchive},
)
