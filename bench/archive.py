#!/usr/bin/python3
"""The archive line: a tree of grids of every format (the GDAL-written tiles of
make-inputs.py, and the E00 examples) with other files among them, indexed with 256-pixel
thumbnails by grids.index on a local Dask cluster of one worker and of two, and the same job
done with GDAL's Python bindings under the same harness. Usage: archive.py DATA EXAMPLES"""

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


def main():
    """Under a guard: the local cluster's workers start by importing this module."""
    data, examples = sys.argv[1], sys.argv[2]
    seeds = os.path.join(data, "archive-seeds")
    tree = os.path.join(data, "archive")
    kinds = make_tree(seeds, tree, examples)
    files = sum(len(names) for _, _, names in os.walk(tree))
    print(f"  {files} files ({GRIDS} grids of {kinds} kinds with their headers, {OTHERS} others), "
          "256-pixel thumbnails, the cluster's start not counted:")
    rates = {}
    for label, how, workers in ((OURS, index.describe, 1), (OURS, index.describe, 2),
                                (GDAL, gdal_reader.describe, 1), (GDAL, gdal_reader.describe, 2)):
        with tempfile.TemporaryDirectory(dir=data) as out:
            summary = index.run([tree], out, size=256, workers=workers, how=how, progress=False)
        rate = summary.done / summary.seconds
        rates[label, workers] = rate
        drawn = sum(count for name, count in summary.by_format.items()
                    if name not in ("not grids", "companion files") and "not drawn" not in name)
        print(f"  {label}, {workers} worker{'s' if workers > 1 else ''}: {summary.seconds:.1f} s, {rate:,.0f} files a "
              f"second, {drawn} thumbnails, peak memory of a worker {summary.worker_peak_kb // 1024} MB")
    ours, gdal = (lambda n: rates[OURS, n]), (lambda n: rates[GDAL, n])
    print(f"  grids.index / GDAL: {ours(1) / gdal(1):.1f}x on one worker, {ours(2) / gdal(2):.1f}x on two; "
          f"two workers / one: grids.index {ours(2) / ours(1):.2f}x, GDAL {gdal(2) / gdal(1):.2f}x")
    # The STAC catalogue: the same run writing its items and collection, alternating with the
    # plain run, the median of three of each.
    plain, catalogued = [], []
    for _ in range(3):
        for stac, times in ((False, plain), (True, catalogued)):
            with tempfile.TemporaryDirectory(dir=data) as out:
                start = time.monotonic()
                index.run([tree], out, size=256, workers=1, progress=False, stac=stac)
                times.append(time.monotonic() - start)
    plain_s, stac_s = statistics.median(plain), statistics.median(catalogued)
    print(f"  grids.index --stac, 1 worker, the whole run: {stac_s:.1f} s against {plain_s:.1f} s without "
          f"({(stac_s / plain_s - 1) * 100:+.0f} %)")


if __name__ == "__main__":
    main()
