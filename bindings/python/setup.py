"""Installs the package with hazkit's libraries inside it: build_py runs
bindings/build-libraries.sh on the source tree this package sits in and puts
the libraries in hazkit/lib/, where hazkit.load() finds them."""

import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "build-libraries.sh"


class BuildPyWithLibraries(build_py):
    def run(self):
        super().run()
        if not SCRIPT.is_file():
            sys.exit(f"hazkit: {SCRIPT} is missing: install the package from inside a "
                     "hazkit source tree (bindings/python)")
        dest = Path(self.build_lib) / "hazkit" / "lib"
        subprocess.run(["sh", str(SCRIPT), str(dest)], check=True)


class BinaryDistribution(Distribution):
    """The wheel carries shared libraries: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildPyWithLibraries}, distclass=BinaryDistribution)
