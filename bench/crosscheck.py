#!/usr/bin/env python3
"""Cross-checks grid2png against GDAL's own readers on the sample grids and test fixtures.

For each example that needs no downsampling, GDAL reads the grid; the expected gray of
every cell follows from those values (linear between the data's minimum and maximum, in
float arithmetic for text and float grids and in integers for integer samples, white for
nodata, then the square-root tone curve). GDAL also reads the PNG that grid2png wrote, and
the two must agree cell for cell. Usage: crosscheck.py BUILD_DIR
"""
import glob
import math
import os
import struct
import subprocess
import sys
import tempfile

build = sys.argv[1]
top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TONE = [int(math.sqrt(i / 255.0) * 255.0) for i in range(256)]
HEADER_KEYS = {"ncols", "nrows", "xllcorner", "yllcorner", "xllcenter", "yllcenter", "cellsize", "dx", "dy",
               "nodata_value"}


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def cells(path):
    """The grid's header and its values, top row first, as GDAL reads them (text gray maps,
    which GDAL does not read, through netpbm's pamtopnm first)."""
    # Through a file: GDAL writes a georeferenced grid's .prj beside it.
    with tempfile.TemporaryDirectory() as scratch:
        if open(path, "rb").read(2) == b"P2":
            raw = os.path.join(scratch, "raw.pgm")
            with open(raw, "wb") as f:
                subprocess.run(["pamtopnm", path], stdout=f, check=True)
            path = raw
        out = os.path.join(scratch, "cells.asc")
        subprocess.run(["gdal_translate", "-q", "-b", "1", "-of", "AAIGrid", path, out], check=True)
        with open(out) as f:
            text = f.read().split("\n")
    header, i = {}, 0
    while text[i].split()[0].lower() in HEADER_KEYS:
        key, value = text[i].split()
        header[key.lower()] = value
        i += 1
    columns = int(header["ncols"])
    values = [float(x) for line in text[i:] for x in line.split()]
    rows = [values[k:k + columns] for k in range(0, len(values), columns)]
    # A PNG or PGM has no georeference: GDAL puts its origin at the top and writes the rows
    # bottom up.
    if path.endswith((".png", ".pgm")):
        rows.reverse()
    return header, [v for row in rows for v in row]


def surfer_range(path):
    """zmin, zmax and the blank value (None for the variants that have none) of a Surfer grid."""
    data = open(path, "rb").read()
    if data[:4] == b"DSAA":
        fields = data.split()
        return float(fields[7]), float(fields[8]), None
    if data[:4] == b"DSBB":
        return (*struct.unpack("<2d", data[40:56]), None)
    offset = 0
    while data[offset:offset + 4] != b"GRID":
        offset += 8 + struct.unpack("<i", data[offset + 4:offset + 8])[0]
    zmin, zmax, _, blank = struct.unpack("<4d", data[offset + 48:offset + 80])
    return zmin, zmax, blank


def surfer_gray(path, values):
    """Surfer's mapping: from the header's zmin and zmax, in double precision over a float range;
    text values are floats; outside the range (text, binary 6) or from the blank up (binary 7) is white."""
    zmin, zmax, blank = surfer_range(path)
    span = f32(zmax - zmin)
    text = open(path, "rb").read(4) == b"DSAA"
    gray = []
    for v in values:
        v = f32(v) if text else v
        if (blank is None and (v > zmax or v < zmin)) or (blank is not None and v >= blank):
            gray.append(255)
        else:
            g = int((v - zmin) / span * 255.0)
            gray.append(g & 255 if -2**31 <= g < 2**31 else 0)
    return gray


def dem_gray(path, values, nodata, low, high):
    """USGS DEM: cells and the header's range (here the data's) in metres, in float."""
    units = int(open(path, "rb").read(540)[534:540])
    factor = 0.3048006096012192 if units == 1 else 1.0
    low, high = f32(low * factor), f32(high * factor)
    span = f32(high - low)
    gray = []
    for v in values:
        level = f32(f32(f32(f32(v * factor) - low) * 255.0) / span)
        gray.append(255 if v == nodata else min(255, max(0, int(level))))
    return gray


def envi_data_type(path):
    """The data type of the ENVI header beside a data file, or None."""
    stem = os.path.splitext(path)[0]
    for header in (stem + ".hdr", stem + ".HDR", path + ".hdr", path + ".HDR"):
        if os.path.exists(header):
            text = open(header, errors="replace").read()
            if text.startswith("ENVI"):
                return next(int(line.split("=")[1]) for line in text.splitlines() if line.startswith("data type"))
    return None


def pgm_kind(path):
    """'text', 'bytes' or 'words' (two bytes a sample) of a PGM, as netpbm reads its header."""
    out = subprocess.run(["pamfile", path], capture_output=True, text=True, check=True).stdout
    if "plain" in out:
        return "text"
    return "words" if int(out.rsplit("maxval", 1)[1].split()[0]) > 255 else "bytes"


failures = 0
grids = glob.glob(os.path.join(top, "examples", "*")) + glob.glob(os.path.join(top, "tests", "fixtures", "*"))
for grid in sorted(grids, key=os.path.basename):
    if grid.lower().endswith((".hdr", ".e00")) or not os.path.isfile(grid):
        continue  # a header; a format GDAL does not read; the folder of refused files
    header, values = cells(grid)
    if max(int(header["ncols"]), int(header["nrows"])) > 2500:
        continue  # GDAL's decimation keeps other cells than ours
    nodata = float(header.get("nodata_value", "nan"))
    if grid.endswith(".asc") and "nodata_value" not in header:
        # An ESRI ASCII grid without a NODATA_value line has the format's default, -9999, as
        # ArcGIS reads it; GDAL's driver gives such a grid no nodata value at all.
        header["nodata_value"], nodata = "-9999", -9999.0
    # A nodata value that is NaN (GDAL writes "nan") marks the NaN cells.
    missing = (lambda v: math.isnan(v)) if math.isnan(nodata) and "nodata_value" in header else \
        (lambda v: v == nodata)
    data = [v for v in values if not missing(v)]
    low, high = min(data), max(data)
    if grid.endswith(".pgm"):
        # Text rasters and two-byte samples are stretched between their smallest and largest
        # values; bytes are kept.
        stretched = pgm_kind(grid) != "bytes"
        gray = [int((v - low) * 255 // (high - low)) if stretched else int(v) for v in values]
    elif grid.endswith(".grd"):
        gray = surfer_gray(grid, values)
    elif grid.endswith(".dem"):
        gray = dem_gray(grid, values, nodata, low, high)
    elif grid.endswith((".asc", ".flt", ".tif")) or envi_data_type(grid) in (3, 4, 5, 13):
        # Floats, and ENVI's 32-bit integers and 64-bit floats, and every GeoTIFF sample, as
        # 32-bit floats.
        low, high = f32(low), f32(high)
        span = f32(high - low)
        gray = [255 if missing(v) else 0 if span <= 0 else int(f32(f32(f32(f32(v) - low) * 255.0) / span)) & 255
                for v in values]
    else:
        gray = [255 if missing(v) else 0 if high == low else int((v - low) * 255 // (high - low)) for v in values]
    png = os.path.join(build, "crosscheck.png")
    subprocess.run([os.path.join(build, "bin", "grid2png"), grid, png], check=True)
    _, drawn = cells(png)
    differing = sum(1 for expected, ours in zip(gray, drawn) if TONE[expected] != int(ours))
    failures += differing != 0 or len(drawn) != len(values)
    print(f"{os.path.basename(grid)}: {len(values)} cells, {differing} differ from GDAL's reading")
sys.exit(1 if failures else 0)
