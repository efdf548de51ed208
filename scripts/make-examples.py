#!/usr/bin/env python3
"""Writes the sample grids in examples/ (run once; the results are committed)."""
import math
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")


def hills(x, y):
    """Elevation in metres of a landscape of a few smooth hills."""
    peaks = [(0.3, 0.35, 0.18, 900), (0.7, 0.6, 0.22, 1300), (0.45, 0.8, 0.12, 600)]
    h = 150 + 40 * math.sin(7 * x) * math.cos(5 * y)
    for px, py, r, top in peaks:
        h += top * math.exp(-((x - px) ** 2 + (y - py) ** 2) / (2 * r * r))
    return h


def write(name, columns, rows, value, *, nodata=-9999, upper=False, newline="\n", decimals=0):
    keys = ["ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "NODATA_value"]
    if upper:
        keys = [k.upper() for k in keys]
    lines = [f"{keys[0]} {columns}", f"{keys[1]} {rows}", f"{keys[2]} 500000.0",
             f"{keys[3]} 4100000.0", f"{keys[4]} 30.0", f"{keys[5]} {nodata}"]
    for r in range(rows):
        cells = []
        for k in range(columns):
            v = value(k / max(columns - 1, 1), r / max(rows - 1, 1))
            cells.append(str(nodata) if v is None else f"{v:.{decimals}f}")
        lines.append(" ".join(cells))
    with open(os.path.join(HERE, name), "w", newline=newline) as out:
        out.write("\n".join(lines) + "\n")


def coast(x, y):
    """Hills that fall into a sea; the sea has no data."""
    h = hills(x, y) - 500 * (1 - x) - 120
    return None if h < 0 else h


def strip(x, y):
    """A long transect, wider than a preview keeps: single digits keep the file small."""
    return 5 + 4 * math.sin(40 * x) * math.cos(3 * y)


def write_band_raster(name, columns, rows, value, nodata=-9999):
    """A 16-bit band raster stored most significant byte first, with its .hdr beside it."""
    samples = bytearray()
    for r in range(rows):
        for k in range(columns):
            v = value(k / (columns - 1), r / (rows - 1))
            samples += struct.pack(">h", nodata if v is None else int(round(v)))
    with open(os.path.join(HERE, name + ".bil"), "wb") as out:
        out.write(samples)
    with open(os.path.join(HERE, name + ".hdr"), "w") as out:
        out.write(f"BYTEORDER      M\nLAYOUT         BIL\nNROWS          {rows}\nNCOLS          {columns}\n"
                  f"NBANDS         1\nNBITS          16\nBANDROWBYTES   {2 * columns}\n"
                  f"TOTALROWBYTES  {2 * columns}\nBANDGAPBYTES   0\nNODATA         {nodata}\n"
                  "ULXMAP         500015.0\nULYMAP         4102685.0\nXDIM           30.0\nYDIM           30.0\n")


def ridge(x, y):
    """A ridge running across a valley, with a reservoir that has no data."""
    h = 400 + 900 * math.exp(-((y - 0.3 - 0.4 * x) ** 2) / 0.02) + 200 * math.sin(9 * x + 2 * y)
    return None if (x - 0.75) ** 2 + (y - 0.25) ** 2 < 0.01 else h


def write_float_grid(name, columns, rows, value, nodata=-9999.0):
    """An ESRI binary float grid, least significant byte first, with its .hdr as ArcGIS writes it."""
    samples = bytearray()
    for r in range(rows):
        for k in range(columns):
            v = value(k / (columns - 1), r / (rows - 1))
            samples += struct.pack("<f", nodata if v is None else v)
    with open(os.path.join(HERE, name + ".flt"), "wb") as out:
        out.write(samples)
    with open(os.path.join(HERE, name + ".hdr"), "w", newline="\r\n") as out:
        out.write(f"ncols         {columns}\nnrows         {rows}\nxllcorner     612000\n"
                  f"yllcorner     5150000\ncellsize      25\nNODATA_value  {nodata:g}\nbyteorder     LSBFIRST\n")


def lake(x, y):
    """A valley whose floor holds a lake without data; heights to a tenth of a metre."""
    h = 300 + 700 * abs(x - 0.5) ** 1.5 + 150 * math.sin(6 * y) + 37.25 * math.cos(11 * x * y)
    return None if (x - 0.5) ** 2 + (y - 0.6) ** 2 < 0.008 else round(h, 1)


def write_srtm(name, size, value):
    """An SRTM height tile: big-endian 16-bit heights, nothing else; two voids."""
    samples = bytearray()
    for r in range(size):
        for k in range(size):
            v = value(k / (size - 1), r / (size - 1))
            samples += struct.pack(">h", -32768 if v is None else int(round(v)))
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(samples)


def alps(x, y):
    """Ridges that run from south-west to north-east, and a cloud shadow without data."""
    h = 1800 + 1400 * math.sin(9 * (x + y)) * math.cos(4 * (x - y)) + 600 * math.sin(23 * x)
    return None if (x - 0.3) ** 2 + (y - 0.7) ** 2 < 0.002 else h


write("hills.asc", 160, 120, hills)
write("coast.asc", 120, 90, coast, upper=True, newline="\r\n", decimals=1)
write("transect.asc", 2600, 8, strip)
write_band_raster("ridge", 200, 150, ridge)
write_float_grid("valley", 180, 120, lake)
write_srtm("N46E008.hgt", 1201, alps)
