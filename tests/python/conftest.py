"""Where the tests find the tools, the examples and the fixtures (CTest passes them)."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("GRIDS_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ.get("GRIDS_BIN", SOURCE / "build" / "bin"))


def sample_files():
    """Every example and fixture, companion headers included."""
    return sorted(p for folder in ("examples", "tests/fixtures") for p in (SOURCE / folder).iterdir() if p.is_file())


@pytest.fixture
def tool():
    return lambda name: str(BIN / name)


@pytest.fixture
def hostile_package(tmp_path):
    """The package as installed, with a decoder taken over by a hostile file in place of
    grids-decode: the probe build, which does what GRIDS_CONFINEMENT_PROBE says once
    confined."""
    import grids

    built = pathlib.Path(grids.__file__).parent  # lib/python3/dist-packages/grids
    package = tmp_path / "lib" / "python3" / "dist-packages" / "grids"
    package.mkdir(parents=True)
    for source in built.iterdir():
        if source.is_file():
            shutil.copy(source, package / source.name)
    libraries = built.parents[2]  # lib/
    for folder in libraries.iterdir():
        if (folder / "grids" / "libgridsplatform.so").exists():
            (tmp_path / "lib" / folder.name / "grids").mkdir(parents=True)
            (tmp_path / "lib" / folder.name / "grids" / "libgridsplatform.so").symlink_to(
                folder / "grids" / "libgridsplatform.so")
            (tmp_path / "lib" / folder.name / "grids" / "grids-decode").symlink_to((BIN / "grids-decode-probe").resolve())
    return tmp_path / "lib" / "python3" / "dist-packages"


def run_python(package, action, code, *arguments):
    """Runs Python `code` with the package folder `package` and the hostile decoder's
    `action`."""
    environment = dict(os.environ, PYTHONPATH=f"{package}:{SOURCE / 'tests' / 'python'}",
                       GRIDS_CONFINEMENT_PROBE=action)
    return subprocess.run([sys.executable, "-c", code, *arguments], capture_output=True, text=True, env=environment,
                          timeout=120)
