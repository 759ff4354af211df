"""Builds pycsvio: the extension module compiles the library's sources from the repository
that holds this folder, so that a fresh clone installs with

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation ./python
"""

import os
import re
import shutil
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def library_version():
    """The library's version, from the project() line of its CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*csvio\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError("no project(csvio VERSION ...) in " + str(ROOT / "CMakeLists.txt"))
    return match.group(1)


def library_sources():
    """The library's sources, as CMakeLists.txt lists them in CSVIO_SOURCES."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    block = re.search(r"set\(CSVIO_SOURCES(.*?)\)", text, re.S)
    if not block:
        raise RuntimeError("no set(CSVIO_SOURCES ...) in " + str(ROOT / "CMakeLists.txt"))
    return [os.path.relpath(ROOT / name, HERE) for name in block.group(1).split()]


def header_found(name):
    return any(Path(folder, name).exists() for folder in ("/usr/include", "/usr/local/include"))


def codecs():
    """The compression libraries found, as the CMake build takes them: each optional."""
    macros, libraries = [], []
    for header, macro, library in (
        ("zlib.h", "CSVIO_HAVE_ZLIB", "z"),
        ("zstd.h", "CSVIO_HAVE_ZSTD", "zstd"),
        ("libdeflate.h", "CSVIO_HAVE_LIBDEFLATE", "deflate"),
    ):
        if header_found(header):
            macros.append((macro, "1"))
            libraries.append(library)
    if ("CSVIO_HAVE_ZLIB", "1") not in macros:
        # libdeflate is only used beside zlib.
        macros = [m for m in macros if m[0] != "CSVIO_HAVE_LIBDEFLATE"]
        libraries = [lib for lib in libraries if lib != "deflate"]
    return macros, libraries


macros, libraries = codecs()
extension = Pybind11Extension(
    "pycsvio._core",
    sorted(str(p.relative_to(HERE)) for p in (HERE / "src").glob("*.cpp")) + library_sources(),
    include_dirs=[
        str(ROOT / "include"),
        str(ROOT / "include" / "csvio"),
        str(ROOT / "Import_export_de_donnees"),
        str(ROOT / "src"),
        str(HERE / "src"),
    ],
    define_macros=macros + [("CSVIO_PYTHON_VERSION", '"%s"' % library_version())],
    libraries=libraries + ["pthread"],
    cxx_std=17,
    extra_compile_args=["-O2"],
)

# The library's sources compile in parallel: CSVIO_BUILD_JOBS, 6 by default on a shared machine.
ParallelCompile("CSVIO_BUILD_JOBS", default=min(6, os.cpu_count() or 1)).install()

setup(
    name="pycsvio",
    version=library_version(),
    description="pandas DataFrames and numpy arrays read by the csvio engine, without copies",
    packages=["pycsvio"],
    package_data={"pycsvio": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
