"""The build backend of the tolvane Python package (PEP 517).

The package is built by the project's own CMake, as every other part of
tolvane is: the backend configures a build of the Python module alone for
the interpreter that runs it, installs the CMake "python" component into a
staging folder and packs that as the wheel. The version and the rest of the
metadata come from that install (python/METADATA.in, filled in from
project(VERSION)), so nothing here repeats them.

Config settings (pip --config-settings, python3 -m build -C):
  build-dir=PATH   keep the CMake build there, so a rebuild is incremental
                   (default: a temporary folder)

Needs cmake, a C++ compiler, pybind11, numpy, libsndfile, libFLAC, TagLib
and libmpg123 (Debian: cmake g++ pkg-config pybind11-dev python3-dev
python3-numpy libsndfile1-dev libflac-dev libtag1-dev libmpg123-dev
libvorbis-dev);
nothing is downloaded, so it works offline
with --no-build-isolation.
"""

import base64
import hashlib
import io
import os
import re
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
STAGED = "wheel"  # the python component's folder under the staging prefix
# Left out of the source distribution: build trees, caches, version control.
SDIST_SKIP = {".git", "build", "dist", "__pycache__", ".mypy_cache", ".pytest_cache"}


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    with tempfile.TemporaryDirectory(prefix="tolvane-wheel-") as scratch:
        build_dir = _setting(config_settings, "build-dir") or os.path.join(scratch, "build")
        root = _build_and_stage(Path(build_dir).resolve(), Path(scratch) / "staging")
        dist_info = _dist_info(root)
        name, version = _name_and_version(dist_info / "METADATA")
        tag = _wheel_tag()
        # The wheel carries the library, so it carries its license.
        (dist_info / "LICENSE").write_bytes((SOURCE / "LICENSE").read_bytes())
        (dist_info / "WHEEL").write_text(
            f"Wheel-Version: 1.0\nGenerator: tolvane_backend\nRoot-Is-Purelib: false\nTag: {tag}\n"
        )
        wheel_name = f"{name}-{version}-{tag}.whl"
        _write_wheel(root, dist_info.name, Path(wheel_directory) / wheel_name)
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    metadata = _metadata_from_template()
    name, version = _name_and_version_of(metadata)
    top = f"{name}-{version}"
    sdist_name = f"{top}.tar.gz"
    with tarfile.open(Path(sdist_directory) / sdist_name, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for path in _source_files():
            tar.add(SOURCE / path, arcname=f"{top}/{path}", recursive=False, filter=_normalized)
        info = tarfile.TarInfo(f"{top}/PKG-INFO")
        data = metadata.encode()
        info.size = len(data)
        info.mode = 0o644
        info.mtime = int(time.time())
        tar.addfile(_normalized(info), io.BytesIO(data))
    return sdist_name


def _setting(config_settings, key):
    value = (config_settings or {}).get(key)
    return value if isinstance(value, str) else None


def _run(args):
    print("tolvane_backend:", " ".join(str(a) for a in args), flush=True)
    subprocess.run([str(a) for a in args], check=True, stdout=sys.stderr)


def _build_and_stage(build_dir, staging):
    _run([
        "cmake", "-S", SOURCE, "-B", build_dir,
        "-DCMAKE_BUILD_TYPE=Release",
        "-DTOLVANE_BUILD_PYTHON=ON",
        "-DTOLVANE_BUILD_TESTS=OFF",
        "-DTOLVANE_BUILD_EXAMPLES=OFF",
        # The module equalizes files through the tool's own pipeline.
        "-DTOLVANE_BUILD_TOOLS=ON",
        "-DTOLVANE_BUILD_PLUGINS=OFF",
        f"-DPython_EXECUTABLE={sys.executable}",
        f"-DTOLVANE_PYTHON_INSTALL_DIR={STAGED}",
    ])
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    _run(["cmake", "--build", build_dir, "--target", "tolvane_python", "--parallel", jobs])
    _run(["cmake", "--install", build_dir, "--component", "python", "--prefix", staging])
    return staging / STAGED


def _dist_info(root):
    found = sorted(root.glob("*.dist-info"))
    if len(found) != 1:
        raise RuntimeError(f"the python component installs {len(found)} .dist-info folders, not one")
    return found[0]


def _name_and_version_of(metadata):
    fields = dict(re.findall(r"^(Name|Version): (.+)$", metadata, re.MULTILINE))
    return fields["Name"], fields["Version"]


def _name_and_version(metadata_file):
    return _name_and_version_of(metadata_file.read_text())


def _metadata_from_template():
    """METADATA.in filled in as CMake fills it, from the project() call."""
    cmake = (SOURCE / "CMakeLists.txt").read_text()
    match = re.search(r"project\(\s*tolvane\s+VERSION\s+([0-9.]+)", cmake)
    if not match:
        raise RuntimeError("CMakeLists.txt has no project(tolvane VERSION ...)")
    return (SOURCE / "python" / "METADATA.in").read_text().replace("@PROJECT_VERSION@", match.group(1))


def _wheel_tag():
    """cpXY-cpXY-<platform>: the module is built for this very interpreter
    (not the stable ABI), on this platform."""
    if sys.implementation.name != "cpython":
        raise RuntimeError(f"the tolvane module builds for CPython, not {sys.implementation.name}")
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{python}-{python}{sys.abiflags}-{platform}"


def _hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def _write_wheel(root, dist_info_name, wheel_path):
    files = sorted(p for p in root.rglob("*") if p.is_file())
    record_name = f"{dist_info_name}/RECORD"
    records = []
    with zipfile.ZipFile(wheel_path, "w", compression=zipfile.ZIP_DEFLATED) as whl:
        for path in files:
            name = path.relative_to(root).as_posix()
            data = path.read_bytes()
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(info, data)
            records.append(f"{name},{_hash(data)},{len(data)}")
        records.append(f"{record_name},,")
        info = zipfile.ZipInfo(record_name, date_time=(1980, 1, 1, 0, 0, 0))
        info.external_attr = 0o644 << 16
        whl.writestr(info, "\n".join(records) + "\n")


def _source_files():
    for dirpath, dirnames, filenames in os.walk(SOURCE):
        dirnames[:] = sorted(d for d in dirnames if d not in SDIST_SKIP)
        for f in sorted(f for f in filenames if f not in SDIST_SKIP):
            path = Path(dirpath, f).relative_to(SOURCE)
            if not f.endswith(".pyc"):
                yield path.as_posix()


def _normalized(info):
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info
