#!/usr/bin/python3
"""The archive lines: two trees indexed with 256-pixel thumbnails by grids.index on a local
Dask cluster of one worker and of two, and the same job done with GDAL's Python bindings under
the same harness, the two alternating run by run. The bench archive holds grids of every
format (the GDAL-written tiles of make-inputs.py, and the E00 examples) with other files among
them; the archive of real files holds copies of the examples and test fixtures, files that
GDAL, ArcGIS, R, landlab, Surfer, the USGS and netpbm wrote, as a survey's folders would.
Usage: archive.py DATA EXAMPLES FIXTURES"""

import os
import random
import shutil
import statistics
import sys
import tempfile
import time

import gdal_reader
from grids import index

GRIDS = 2100
OTHERS = 900
REAL_COPIES = 16  # of every example and fixture, a folder each
ROUNDS = 3
HEADERS = (".hdr", ".prj")
OURS = "grids.index"
GDAL = "GDAL's bindings"


def companions(seeds, seed):
    base = os.path.splitext(seed)[0]
    return [name for name in os.listdir(seeds) if name != seed and os.path.splitext(name)[0] == base]


def make_tree(seeds, tree, examples):
    """Hard links, so that the tree costs no disk: every path is its own file to a reader.
    Returns the number of grid formats in it."""
    # Made again when a seed is newer than the tree (a format added to the seeds).
    newest = max(os.path.getmtime(os.path.join(seeds, name)) for name in os.listdir(seeds))
    if os.path.isdir(tree) and os.path.getmtime(tree) < newest:
        shutil.rmtree(tree)
    if not os.path.isdir(tree):
        build_tree(seeds, tree, examples)
    return sum(1 for name in os.listdir(seeds) if os.path.splitext(name)[1] not in HEADERS)


def build_tree(seeds, tree, examples):
    part = tree + ".part"
    shutil.rmtree(part, ignore_errors=True)
    for name in ("lakes.e00", "lakes-compressed.e00"):
        shutil.copy(os.path.join(examples, name), os.path.join(seeds, name))
    grids = sorted(n for n in os.listdir(seeds) if os.path.splitext(n)[1] not in HEADERS)
    for i in range(GRIDS):
        seed = grids[i % len(grids)]
        folder = os.path.join(part, f"survey{i // 300}", f"sheet{i // 50:02d}")
        os.makedirs(folder, exist_ok=True)
        base, extension = os.path.splitext(seed)
        # SRTM tiles are known by their names: every copy its own tile.
        new = f"N{i % 60:02d}E{i // 60:03d}" if extension == ".hgt" else f"{i:04d}-{base}"
        os.link(os.path.join(seeds, seed), os.path.join(folder, new + extension))
        for companion in companions(seeds, seed):
            os.link(os.path.join(seeds, companion), os.path.join(folder, new + os.path.splitext(companion)[1]))
    random.seed(1)
    kinds = [(".txt", lambda: b"survey notes\n" * random.randint(1, 200)),
             (".csv", lambda: b"x,y,z\n1,2,3\n" * random.randint(1, 500)),
             (".jpg", lambda: b"\xff\xd8\xff\xe0" + random.randbytes(random.randint(1000, 50000))),
             (".pdf", lambda: b"%PDF-1.4\n" + random.randbytes(random.randint(1000, 40000))),
             (".xml", lambda: b"<metadata><title>sheet</title></metadata>\n")]
    for i in range(OTHERS):
        extension, make = kinds[i % len(kinds)]
        folder = os.path.join(part, f"survey{i // 300}", "documents")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{i:04d}{extension}"), "wb") as out:
            out.write(make())
    os.rename(part, tree)


def make_real_tree(sources, tree):
    """REAL_COPIES folders, each with a copy (a hard link) of every file of `sources` under its
    own name, as the files came. Returns the number of files."""
    if not os.path.isdir(tree):
        part = tree + ".part"
        shutil.rmtree(part, ignore_errors=True)
        for copy in range(REAL_COPIES):
            folder = os.path.join(part, f"survey{copy // 4}", f"sheet{copy:02d}")
            os.makedirs(folder)
            for source in sources:
                for name in sorted(os.listdir(source)):
                    if os.path.isfile(os.path.join(source, name)):
                        os.link(os.path.join(source, name), os.path.join(folder, name))
        os.rename(part, tree)
    return sum(len(names) for _, _, names in os.walk(tree))


def drawn_count(summary):
    return sum(count for name, count in summary.by_format.items()
               if name not in ("not grids", "companion files") and "not drawn" not in name)


def compare(data, tree):
    """grids.index and GDAL's bindings on one worker and on two, alternating, ROUNDS times
    each: the median rate of each and the median of the rounds' ratios."""
    rates = {}
    for _ in range(ROUNDS):
        for workers in (1, 2):
            for label, how in ((OURS, index.describe), (GDAL, gdal_reader.describe)):
                with tempfile.TemporaryDirectory(dir=data) as out:
                    summary = index.run([tree], out, size=256, workers=workers, how=how, progress=False)
                rates.setdefault((label, workers), []).append(summary.done / summary.seconds)
                peak = summary.worker_peak_kb // 1024
                rates.setdefault(("peak", label, workers), []).append(peak)
                rates[("drawn", label, workers)] = drawn_count(summary)
    for workers in (1, 2):
        for label in (OURS, GDAL):
            print(f"  {label}, {workers} worker{'s' if workers > 1 else ''}: "
                  f"{statistics.median(rates[label, workers]):,.0f} files a second, "
                  f"{rates['drawn', label, workers]} thumbnails, peak memory of a worker "
                  f"{max(rates['peak', label, workers])} MB")
    ratio = {n: statistics.median(o / g for o, g in zip(rates[OURS, n], rates[GDAL, n])) for n in (1, 2)}
    scaling = {label: statistics.median(rates[label, 2]) / statistics.median(rates[label, 1]) for label in (OURS, GDAL)}
    print(f"  grids.index / GDAL (median of {ROUNDS} alternating rounds): {ratio[1]:.1f}x on one worker, "
          f"{ratio[2]:.1f}x on two; two workers / one: grids.index {scaling[OURS]:.2f}x, GDAL {scaling[GDAL]:.2f}x "
          f"({os.cpu_count()} cores)")


def overhead(data, tree):
    """Where a file's time goes on one worker: the readers' work (describe, as the worker
    calls it, here in one process), the client's walk and its thumbnail files and lines, and
    the rest, Dask's handling of the tasks and the results' transfer."""
    files = list(index.walk([tree]))
    start = time.perf_counter()
    list(index.walk([tree]))
    walk_s = time.perf_counter() - start
    start = time.perf_counter()
    for file in files:
        index.describe(file.path, 256, False)
    describe_s = time.perf_counter() - start
    writing = [0.0]
    add = index.Index.add

    def timed_add(self, *arguments):
        begun = time.perf_counter()
        try:
            return add(self, *arguments)
        finally:
            writing[0] += time.perf_counter() - begun

    index.Index.add = timed_add
    try:
        with tempfile.TemporaryDirectory(dir=data) as out:
            summary = index.run([tree], out, size=256, workers=1, progress=False)
    finally:
        index.Index.add = add
    per = lambda seconds: seconds / len(files) * 1000  # noqa: E731
    rest = summary.seconds - describe_s - writing[0]
    print(f"  a file on one worker, {per(summary.seconds):.2f} ms in all: the readers {per(describe_s):.2f} ms, "
          f"the client's thumbnail files and lines {per(writing[0]):.2f} ms, Dask's tasks and transfer the rest, "
          f"{per(rest):.2f} ms; the walk before {per(walk_s):.3f} ms")


def main():
    """Under a guard: the local cluster's workers start by importing this module."""
    data, examples, fixtures = sys.argv[1], sys.argv[2], sys.argv[3]
    seeds = os.path.join(data, "archive-seeds")
    tree = os.path.join(data, "archive")
    kinds = make_tree(seeds, tree, examples)
    files = sum(len(names) for _, _, names in os.walk(tree))
    print(f"  The bench archive: {files} files ({GRIDS} grids of {kinds} kinds with their headers, {OTHERS} others), "
          "256-pixel thumbnails, the cluster's start not counted:")
    compare(data, tree)
    overhead(data, tree)
    real = os.path.join(data, "archive-real")
    files = make_real_tree([examples, fixtures], real)
    print(f"  The archive of real files: {files} files, {REAL_COPIES} copies of the examples and fixtures:")
    compare(data, real)
    overhead(data, real)
    # The STAC catalogue, and every file parsed in a confined decoder: each the same run with
    # one option, alternating with the plain run, the median of three of each.
    option_cost(data, tree, "--stac on the bench archive", stac=True)
    option_cost(data, tree, "--confined on the bench archive", confined=True)
    option_cost(data, real, "--confined on the real files", confined=True)


def option_cost(data, tree, what, **option):
    """The whole run of grids.index on one worker with `option`, beside the plain run,
    alternating, ROUNDS times each: the medians and what the option adds."""
    plain, optioned = [], []
    for _ in range(ROUNDS):
        for options, times in (({}, plain), (option, optioned)):
            with tempfile.TemporaryDirectory(dir=data) as out:
                start = time.monotonic()
                index.run([tree], out, size=256, workers=1, progress=False, **options)
                times.append(time.monotonic() - start)
    plain_s, optioned_s = statistics.median(plain), statistics.median(optioned)
    print(f"  grids.index {what}, 1 worker, the whole run: {optioned_s:.2f} s against {plain_s:.2f} s "
          f"without ({(optioned_s / plain_s - 1) * 100:+.0f} %)")

if __name__ == "__main__":
    main()
