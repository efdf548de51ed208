#!/usr/bin/env python3
"""Writes the benchmark's large grids into the folder given: an ESRI ASCII grid and a
16-bit band raster, both larger than a preview keeps, so that downsampling is measured."""
import math
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def ascii_grid(name, columns, rows):
    path = os.path.join(out, name)
    if os.path.exists(path):
        return
    # A few distinct rows repeated keep the writing fast; the reader cannot tell.
    patterns = []
    for p in range(16):
        patterns.append(" ".join(f"{500 + 300 * math.sin((k + 37 * p) / 150.0):.1f}" for k in range(columns)) + "\n")
    with open(path, "w") as f:
        f.write(f"ncols {columns}\nnrows {rows}\nxllcorner 0\nyllcorner 0\ncellsize 30\nNODATA_value -9999\n")
        for r in range(rows):
            f.write(patterns[r % 16])


def band_raster(name, columns, rows):
    path = os.path.join(out, name + ".bil")
    if os.path.exists(path):
        return
    patterns = [b"".join(struct.pack(">h", int(800 * math.sin((k + 53 * p) / 200.0))) for k in range(columns))
                for p in range(16)]
    with open(path, "wb") as f:
        for r in range(rows):
            f.write(patterns[r % 16])
    with open(os.path.join(out, name + ".hdr"), "w") as f:
        f.write(f"BYTEORDER M\nLAYOUT BIL\nNROWS {rows}\nNCOLS {columns}\nNBANDS 1\nNBITS 16\n"
                f"ULXMAP 0\nULYMAP {rows}\nXDIM 1\nYDIM 1\n")


ascii_grid("large.asc", 6000, 4000)
band_raster("large", 12000, 9000)
