"""The extension wfconv._wfconv built by the project's CMake, not by setuptools' compiler: the
same target and flags as `cmake --build` gives (python/CMakeLists.txt), for the interpreter that
runs this build. The metadata is pyproject.toml's; the version is CMakeLists.txt's."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(wfconv VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    """An extension whose sources CMake knows: none listed here."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project (the module and the core only: no tests, benchmarks or command
    line tools are needed) and builds the module's target, then copies it where setuptools
    packs it."""

    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "6")
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF", "-DWFCONV_BENCH=OFF",
                        "-DWFCONV_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "wfconv_python", "--parallel",
                        jobs], check=True)
        built = next((build / "python" / "wfconv").glob("_wfconv*" + target.suffix))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=project_version(), ext_modules=[CMakeExtension("wfconv._wfconv")],
      cmdclass={"build_ext": CMakeBuild})
