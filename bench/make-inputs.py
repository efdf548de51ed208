#!/usr/bin/env python3
"""Writes the benchmark's large grids into the folder given, one per format, each larger
than a preview keeps, so that downsampling is measured. A few distinct rows repeated keep
the writing fast; the readers cannot tell."""
import math
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from usgsdem import fortran, records  # noqa: E402

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def needed(name):
    return not os.path.exists(os.path.join(out, name))


def rows_of(columns, pack, value):
    """16 distinct rows of packed samples."""
    return [b"".join(pack(value(k, p)) for k in range(columns)) for p in range(16)]


def write_rows(name, rows, patterns):
    with open(os.path.join(out, name), "wb") as f:
        for r in range(rows):
            f.write(patterns[r % 16])


def ascii_grid(name, columns, rows):
    if not needed(name):
        return
    patterns = []
    for p in range(16):
        patterns.append((" ".join(f"{500 + 300 * math.sin((k + 37 * p) / 150.0):.3f}"
                                  for k in range(columns)) + "\n").encode())
    with open(os.path.join(out, name), "wb") as f:
        f.write(f"ncols {columns}\nnrows {rows}\nxllcorner 0\nyllcorner 0\ncellsize 30\nNODATA_value -9999\n"
                .encode())
        for r in range(rows):
            f.write(patterns[r % 16])


def band_raster(name, columns, rows):
    if not needed(name + ".bil"):
        return
    write_rows(name + ".bil", rows, rows_of(columns, lambda v: struct.pack(">h", v),
                                            lambda k, p: int(800 * math.sin((k + 53 * p) / 200.0))))
    with open(os.path.join(out, name + ".hdr"), "w") as f:
        f.write(f"BYTEORDER M\nLAYOUT BIL\nNROWS {rows}\nNCOLS {columns}\nNBANDS 1\nNBITS 16\n"
                f"ULXMAP 0\nULYMAP {rows}\nXDIM 1\nYDIM 1\n")


def float_grid(name, columns, rows):
    if not needed(name + ".flt"):
        return
    write_rows(name + ".flt", rows, rows_of(columns, lambda v: struct.pack("<f", v),
                                            lambda k, p: 1200.5 + 700 * math.sin((k + 41 * p) / 170.0)))
    with open(os.path.join(out, name + ".hdr"), "w") as f:
        f.write(f"ncols {columns}\nnrows {rows}\nxllcorner 0\nyllcorner 0\ncellsize 30\n"
                "NODATA_value -9999\nbyteorder LSBFIRST\n")


def srtm_tile(name, size):
    if not needed(name):
        return
    write_rows(name, size, rows_of(size, lambda v: struct.pack(">h", v),
                                   lambda k, p: int(1500 + 900 * math.sin((k + 29 * p) / 120.0))))


def surfer(name, columns, rows, variant):
    if not needed(name):
        return
    value = lambda k, p: 900.25 + 600 * math.sin((k + 31 * p) / 160.0)
    header = (0.0, columns - 1.0, 0.0, rows - 1.0, 300.25, 1500.25)
    path = os.path.join(out, name)
    if variant == "text":
        patterns = [(" ".join(f"{value(k, p):.2f}" for k in range(columns)) + "\n").encode() for p in range(16)]
        with open(path, "wb") as f:
            f.write(("DSAA\n%d %d\n%g %g\n%g %g\n%g %g\n" % (columns, rows, *header)).encode())
            for r in range(rows):
                f.write(patterns[r % 16])
    elif variant == 6:
        with open(path, "wb") as f:
            f.write(b"DSBB" + struct.pack("<hh6d", columns, rows, *header))
        with open(path, "ab") as f:
            patterns = rows_of(columns, lambda v: struct.pack("<f", v), value)
            for r in range(rows):
                f.write(patterns[r % 16])
    else:
        grid = struct.pack("<ii8d", rows, columns, 0.0, 0.0, 1.0, 1.0, header[4], header[5], 0.0, 1.70141e38)
        with open(path, "wb") as f:
            f.write(b"DSRB" + struct.pack("<ii", 4, 2) + b"GRID" + struct.pack("<i", len(grid)) + grid)
            f.write(b"DATA" + struct.pack("<i", 8 * columns * rows))
            patterns = rows_of(columns, lambda v: struct.pack("<d", v), value)
            for r in range(rows):
                f.write(patterns[r % 16])


def usgs_dem(name, columns, rows):
    """A 1-arc-second model in 1024-character records; 16 distinct profiles repeated."""
    if not needed(name):
        return
    south, west = 129600.0, -432000.0
    with open(os.path.join(out, name), "w", newline="") as f:
        a = "BENCHMARK MODEL".ljust(144) + f"{1:6d}{1:6d}{0:6d}{0:6d}" + fortran(0.0) * 15 + f"{3:6d}{2:6d}{4:6d}"
        for x, y in ((west, south), (west, south + rows - 1), (west + columns - 1, south + rows - 1),
                     (west + columns - 1, south)):
            a += fortran(x) + fortran(y)
        a += fortran(0.0) + fortran(3000.0) + fortran(0.0) + f"{0:6d}" + "0.100000E+01" * 3 + f"{1:6d}{columns:6d}"
        f.write(records(a, ""))
        bodies = ["".join(f"{int(1500 + 1400 * math.sin((r + 23 * p) / 90.0)):6d}" for r in range(rows))
                  for p in range(16)]
        for k in range(columns):
            b = f"{1:6d}{k + 1:6d}{rows:6d}{1:6d}" + fortran(west + k) + fortran(south) + fortran(0.0) * 3
            body = bodies[k % 16]
            # 146 elevations in the record's first block, 170 in each after it.
            f.write(records(b + body[:146 * 6], "") +
                    "".join(records(body[i:i + 1020], "") for i in range(146 * 6, len(body), 1020)))


def pgm(name, width, height, text):
    if not needed(name):
        return
    value = lambda k, p: int(127 + 120 * math.sin((k + 19 * p) / 140.0))
    with open(os.path.join(out, name), "wb") as f:
        f.write(f"{'P2' if text else 'P5'}\n# benchmark\n{width} {height}\n255\n".encode())
        if text:
            patterns = [(" ".join(str(value(k, p)) for k in range(width)) + "\n").encode() for p in range(16)]
        else:
            patterns = [bytes(value(k, p) for k in range(width)) for p in range(16)]
        for r in range(height):
            f.write(patterns[r % 16])


def e00_grid(name, columns, rows):
    """An ARC/INFO export of a single-precision grid: five values a line, each row on
    lines of its own."""
    if not needed(name):
        return
    patterns = []
    for p in range(16):
        cells = [f"{500 + 300 * math.sin((k + 37 * p) / 150.0):14.7E}" for k in range(columns)]
        patterns.append("".join("".join(cells[i:i + 5]) + "\n" for i in range(0, columns, 5)).encode())
    with open(os.path.join(out, name), "wb") as f:
        f.write(f"EXP  0 /BENCH/GRID\nGRD  2\n{columns:10d}{rows:10d}{2:10d}-2.14748364700000E+09\n"
                " 1.00000000000000E+01 1.00000000000000E+01\n 0.00000000000000E+00 0.00000000000000E+00\n"
                f"{10.0 * columns:21.14E}{10.0 * rows:21.14E}\n".encode())
        for r in range(rows):
            f.write(patterns[r % 16])
        f.write(b"EOG\nEOS\n")


def small_grids(folder, count):
    """`count` small grids in one folder, copies of the examples in turn (band rasters and
    float grids with their headers), for timing gridinfo over many files. E00 grids are
    left out: the importer does not report them."""
    path = os.path.join(out, folder)
    if os.path.isdir(path) and len(os.listdir(path)) >= count:
        return
    os.makedirs(path, exist_ok=True)
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
    grids = sorted(f for f in os.listdir(examples) if not f.endswith((".hdr", ".e00")))
    for i in range(count):
        name = grids[i % len(grids)]
        base, extension = os.path.splitext(name)
        for companion in (name, base + ".hdr"):
            source = os.path.join(examples, companion)
            if os.path.exists(source):
                target = f"{i:04d}-{base}{os.path.splitext(companion)[1]}"
                with open(source, "rb") as a, open(os.path.join(path, target), "wb") as b:
                    b.write(a.read())


ascii_grid("terrain.asc", 8000, 6000)
band_raster("large", 12000, 9000)
float_grid("terrain", 8000, 6000)
srtm_tile("N46E008.hgt", 3601)
surfer("surfer.grd", 6000, 4000, "text")
surfer("surfer6.grd", 8000, 6000, 6)
surfer("surfer7.grd", 8000, 6000, 7)
usgs_dem("model.dem", 4000, 4000)
pgm("bytes.pgm", 8000, 6000, False)
pgm("text.pgm", 6000, 4000, True)
e00_grid("grid.e00", 3000, 2000)
small_grids("small-grids", 1000)
