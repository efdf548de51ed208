"""A reader for the index's workers that describes a file as the indexer does and records
how many bytes the worker's thread read doing it: files and pipes alike, its decoder's
answer included, the decoder's own reading not. PROJ's database, which the worker reads to
place the grid (once a CRS in each thread), is read before the count starts."""

import pathlib

from grids import index


def _bytes_read():
    for line in pathlib.Path("/proc/thread-self/io").read_text().splitlines():
        if line.startswith("rchar:"):
            return int(line.split()[1])
    raise RuntimeError("no rchar in /proc/thread-self/io")


def describe(path, size, confined, timeout=None):
    index.describe(path, size, confined, timeout)
    before = _bytes_read()
    record, png = index.describe(path, size, confined, timeout)
    return {**record, "worker_read": _bytes_read() - before}, png
