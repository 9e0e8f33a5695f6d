"""The native part of the wheel (pyproject.toml declares the rest).

The package loads libVekORV.so and libVekHost.so with ctypes; the wheel carries both in
vekorv/lib/, where the package looks first. They come from the build tree named by
$VEKORV_BUILD_DIR (its bin/ folder), else CMake builds the two targets from this source tree in
build/wheel. Since the libraries are machine code loaded by any Python 3, the wheel is tagged
py3-none-<platform>.
"""
import os
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("libVekORV.so", "libVekHost.so")


def _library_folder():
    """The folder that holds both libraries: $VEKORV_BUILD_DIR/bin, or a CMake build made here."""
    given = os.environ.get("VEKORV_BUILD_DIR")
    if given:
        folder = os.path.join(given, "bin")
        missing = [n for n in LIBRARIES if not os.path.isfile(os.path.join(folder, n))]
        if missing:
            raise SystemExit("vekorv: $VEKORV_BUILD_DIR=%s: %s not in %s (build the targets "
                             "VekORV and VekHost there first)" % (given, ", ".join(missing),
                                                                  folder))
        return folder
    build = os.path.join(HERE, "build", "wheel")
    subprocess.run(["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 4))
    subprocess.run(["cmake", "--build", build, "--target", "VekORV", "VekHost", "-j", jobs],
                   check=True)
    return os.path.join(build, "bin")


def _version():
    with open(os.path.join(HERE, "VERSION"), encoding="ascii") as f:
        return f.read().strip()


class BuildWithLibraries(build_py):
    """build_py, then the two libraries into vekorv/lib/ and the version into _version.py."""

    def run(self):
        package = os.path.join(self.build_lib, "vekorv")
        shutil.rmtree(package, ignore_errors=True)  # nothing left from an earlier build
        super().run()
        lib = os.path.join(package, "lib")
        os.makedirs(lib, exist_ok=True)
        folder = _library_folder()
        strip = shutil.which("strip")
        for name in LIBRARIES:
            copy = os.path.join(lib, name)
            shutil.copyfile(os.path.join(folder, name), copy)
            os.chmod(copy, 0o755)
            if strip:  # a build tree's libraries may carry debug information
                subprocess.run([strip, "--strip-debug", copy], check=True)
        with open(os.path.join(package, "_version.py"), "w", encoding="ascii") as f:
            f.write("# Written by the wheel build from the file VERSION.\nVERSION = %r\n"
                    % _version())


class WithLibraries(Distribution):
    """A distribution that holds machine code, so that it installs into the platform's folder."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """A wheel for this platform (it holds machine code) that any Python 3 can use."""

    def get_tag(self):
        _, _, platform = super().get_tag()
        return "py3", "none", platform


# setuptools' own folders: in the build tree that gives the libraries, else in build/python.
_BUILD_BASE = os.path.join(os.environ["VEKORV_BUILD_DIR"], "python-wheel") \
    if os.environ.get("VEKORV_BUILD_DIR") else os.path.join(HERE, "build", "python")
os.makedirs(_BUILD_BASE, exist_ok=True)
setup(distclass=WithLibraries, cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel},
      options={"build": {"build_base": _BUILD_BASE}, "egg_info": {"egg_base": _BUILD_BASE}})
