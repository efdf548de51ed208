"""Readers for the index's workers that end their own process, as a crashing reader would.

A file named poison-* ends every worker that reads it; a file named flaky-* ends the first
worker that reads it. Markers under $GRIDS_TEST_MARKERS remember, and count the readings
of each: a line in NAME.runs for each. Everything else is described as the indexer does.
"""

import os
import pathlib

from grids import index


def describe(path, size, confined, timeout=None):
    name = os.path.basename(path)
    markers = pathlib.Path(os.environ["GRIDS_TEST_MARKERS"])
    if name.startswith(("poison-", "flaky-")):
        with open(markers / f"{name}.runs", "a") as runs:
            runs.write("run\n")
    if name.startswith("poison-"):
        os._exit(70)
    if name.startswith("flaky-"):
        marker = markers / name
        if not marker.exists():
            marker.touch()
            os._exit(70)
    return index.describe(path, size, confined, timeout)
