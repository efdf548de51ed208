"""Where the tests find the tools, the examples and the fixtures (CTest passes them)."""

import os
import pathlib

import pytest

SOURCE = pathlib.Path(os.environ.get("GRIDS_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ.get("GRIDS_BIN", SOURCE / "build" / "bin"))


def sample_files():
    """Every example and fixture, companion headers included."""
    return sorted(p for folder in ("examples", "tests/fixtures") for p in (SOURCE / folder).iterdir() if p.is_file())


@pytest.fixture
def tool():
    return lambda name: str(BIN / name)
