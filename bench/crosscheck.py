#!/usr/bin/env python3
"""Cross-checks grid2png and gridinfo --geo against GDAL's own readers on the sample grids
and test fixtures.

For each example that needs no downsampling, GDAL reads the grid; the expected gray of
every cell follows from those values (linear between the data's minimum and maximum, in
float arithmetic for text and float grids and in integers for integer samples, white for
nodata, then the square-root tone curve). GDAL also reads the PNG that grid2png wrote, and
the two must agree cell for cell.

Then where each grid lies: gridinfo --geo's geotransform against GDAL's (to 1e-9 of a
cell), its CRS against GDAL's (equivalent as PROJ's is_equivalent_to tells, through OGR's
IsSame), and its WGS 84 bounds against GDAL's OGRCoordinateTransformation::TransformBounds
with 21 points an edge (to 1e-6 degrees). Where grids differs from GDAL on purpose, the line
says why. Usage: crosscheck.py BUILD_DIR
"""
import glob
import json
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
    # A PNG or PGM without a world file has no georeference: GDAL puts its origin at the top
    # and writes the rows bottom up.
    if path.endswith((".png", ".pgm")) and not os.path.exists(os.path.splitext(path)[0] + ".wld"):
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
    if grid.lower().endswith((".hdr", ".prj", ".blw", ".wld", ".e00")) or not os.path.isfile(grid):
        continue  # a companion; a format GDAL does not read; the folder of refused files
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


def gdal_place(path):
    """GDAL's geotransform, CRS and WGS 84 bounds of the grid, or None where it has none."""
    from osgeo import gdal, osr
    gdal.UseExceptions()
    dataset = gdal.Open(path)
    transform = dataset.GetGeoTransform(can_return_null=True)
    crs = dataset.GetSpatialRef()
    bounds = None
    if transform is not None and crs is not None:
        corners = [(transform[0] + c * transform[1] + r * transform[2],
                    transform[3] + c * transform[4] + r * transform[5])
                   for c in (0, dataset.RasterXSize) for r in (0, dataset.RasterYSize)]
        xs, ys = [x for x, _ in corners], [y for _, y in corners]
        crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        wgs84 = osr.SpatialReference()
        wgs84.ImportFromEPSG(4326)
        wgs84.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        west, south, east, north = osr.CoordinateTransformation(crs, wgs84).TransformBounds(
            min(xs), min(ys), max(xs), max(ys), 21)
        bounds = [west, max(south, -90.0), east, min(north, 90.0)]
    return transform, crs, bounds


# Where grids differs from GDAL on purpose, by file: why.
ON_PURPOSE = {
    "lakes.e00": "GDAL 3.6 has no driver for E00 grids",
    "lakes-compressed.e00": "GDAL 3.6 has no driver for E00 grids",
    "lakes-double.e00": "GDAL 3.6 has no driver for E00 grids",
}


def same_crs(wkt, theirs):
    from osgeo import osr
    ours = osr.SpatialReference()
    ours.ImportFromWkt(wkt)
    # How each maps data axes (GDAL's readers keep longitude first) is no part of the CRS.
    return bool(ours.IsSame(theirs, ["CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS",
                                     "IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES"]))


print()
paths = [grid for grid in sorted(grids, key=os.path.basename)
         if os.path.isfile(grid) and not grid.lower().endswith((".hdr", ".prj", ".blw", ".wld"))]
run = subprocess.run([os.path.join(build, "bin", "gridinfo"), "--geo", "--json", *paths], capture_output=True,
                     text=True)
ours_by_path = {line["path"]: line for line in map(json.loads, run.stdout.splitlines())}
placed = 0
for grid in paths:
    name = os.path.basename(grid)
    ours = ours_by_path[grid]
    if name in ON_PURPOSE:
        print(f"{name}: not compared: {ON_PURPOSE[name]}")
        continue
    try:
        transform, crs, bounds = gdal_place(grid)
    except RuntimeError as error:
        print(f"{name}: GDAL reads no georeference: {error}")
        continue
    faults = []
    mine = ours.get("geotransform")
    if (mine is None) != (transform is None):
        faults.append(f"geotransform {mine} where GDAL has {transform}")
    elif mine is not None:
        cell = max(abs(transform[1]), abs(transform[5]), abs(transform[2]), abs(transform[4]))
        if any(abs(a - b) > 1e-9 * cell for a, b in zip(mine, transform)):
            faults.append(f"geotransform {mine} where GDAL has {list(transform)}")
    if (ours.get("crs_wkt") is None) != (crs is None):
        faults.append(f"CRS {ours.get('crs_name')} where GDAL has {crs.GetName() if crs else None}")
    elif crs is not None and not same_crs(ours["crs_wkt"], crs):
        faults.append(f"CRS {ours['crs_name']} is not GDAL's {crs.GetName()}")
    theirs = bounds
    if (ours.get("wgs84_bounds") is None) != (theirs is None):
        faults.append(f"WGS 84 bounds {ours.get('wgs84_bounds')} where GDAL has {theirs}")
    elif theirs is not None and any(abs(a - b) > 1e-6 for a, b in zip(ours["wgs84_bounds"], theirs)):
        faults.append(f"WGS 84 bounds {ours['wgs84_bounds']} where GDAL has {theirs}")
    failures += bool(faults)
    placed += mine is not None
    where = f"EPSG:{ours['epsg']}" if ours.get("epsg") else ours.get("crs_name") or "no CRS"
    print(f"{name}: " + ("; ".join(faults) if faults else
                         f"placed as GDAL places it ({where})" if mine is not None else "no georeference, as in GDAL"))
print(f"{placed} grids placed as GDAL places them")
sys.exit(1 if failures else 0)
