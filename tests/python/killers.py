"""Readers for the index's workers that end their own process, as a crashing reader would.

A file named poison-* ends every worker that reads it; a file named flaky-* ends the first
worker that reads it (a marker under $GRIDS_TEST_MARKERS remembers). Everything else is
described as the indexer does.
"""

import os
import pathlib

from grids import index


def describe(path, size, confined, timeout=None):
    name = os.path.basename(path)
    if name.startswith("poison-"):
        os._exit(70)
    if name.startswith("flaky-"):
        marker = pathlib.Path(os.environ["GRIDS_TEST_MARKERS"]) / name
        if not marker.exists():
            marker.touch()
            os._exit(70)
    return index.describe(path, size, confined, timeout)
