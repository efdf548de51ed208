#!/usr/bin/env python3
"""Writes the sample grids in examples/ (run once; the results are committed)."""
import math
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from usgsdem import write_dem  # noqa: E402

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


def crater(x, y):
    """A crater rim around a flooded floor that has no data (Surfer's blank)."""
    r = math.hypot(x - 0.55, y - 0.45)
    if r < 0.12:
        return None
    return round(200 + 900 * math.exp(-((r - 0.22) ** 2) / 0.004) + 80 * math.sin(8 * x) - 60 * y, 2)


SURFER_BLANK = 1.70141e38


def surfer_cells(columns, rows, value):
    """Rows from the bottom of the map (y = 0) up, as Surfer stores them."""
    return [[value(k / (columns - 1), r / (rows - 1)) for k in range(columns)] for r in range(rows)]


def write_surfer(name, columns, rows, value, variant):
    cells = surfer_cells(columns, rows, value)
    data = [v for row in cells for v in row if v is not None]
    zmin, zmax = min(data), max(data)
    flat = [SURFER_BLANK if v is None else v for row in cells for v in row]
    xlo, xhi, ylo, yhi = 0.0, 10.0 * (columns - 1), 0.0, 10.0 * (rows - 1)
    path = os.path.join(HERE, name)
    if variant == "text":
        with open(path, "w", newline="\r\n") as out:
            out.write(f"DSAA\n{columns} {rows}\n{xlo} {xhi}\n{ylo} {yhi}\n{zmin} {zmax}\n")
            for r in range(rows):
                row = flat[r * columns:(r + 1) * columns]
                # Surfer writes ten values a line, and a blank line after each row.
                for i in range(0, columns, 10):
                    out.write(" ".join(f"{v:.7g}" for v in row[i:i + 10]) + "\n")
                out.write("\n")
    elif variant == 6:
        with open(path, "wb") as out:
            out.write(b"DSBB" + struct.pack("<hh6d", columns, rows, xlo, xhi, ylo, yhi, zmin, zmax))
            out.write(struct.pack(f"<{len(flat)}f", *flat))
    else:
        grid = struct.pack("<ii8d", rows, columns, xlo, ylo, 10.0, 10.0, zmin, zmax, 0.0, SURFER_BLANK)
        with open(path, "wb") as out:
            out.write(b"DSRB" + struct.pack("<ii", 4, 2))
            out.write(b"GRID" + struct.pack("<i", len(grid)) + grid)
            out.write(b"DATA" + struct.pack("<i", 8 * len(flat)) + struct.pack(f"<{len(flat)}d", *flat))


def write_quadrangle(name, columns, rows, value):
    """A 7.5-minute USGS DEM in UTM metres: the quadrangle's slanted edges make profiles
    start and end at different rows; a lake is void."""
    profiles = []
    for k in range(columns):
        first = int(12 * k / columns) // 2
        last = rows - 1 - int(8 * (1 - k / columns))
        heights = [value(k / (columns - 1), r / (rows - 1)) for r in range(first, last + 1)]
        profiles.append((first, heights))
    write_dem(os.path.join(HERE, name), profiles, south=4100010, west=544020, spacing=(30.0, 30.0, 1.0),
              reference_system=1, zone=13, line_end="", name="MOUNT SAMPLE, CO   7.5-MINUTE QUADRANGLE")


def mesa(x, y):
    """A flat-topped mesa above a valley with a reservoir."""
    h = 1800 + 500 / (1 + math.exp(40 * (math.hypot(x - 0.6, y - 0.55) - 0.25))) + 60 * math.sin(9 * x)
    return None if (x - 0.2) ** 2 + (y - 0.3) ** 2 < 0.006 else h


def write_pgm(name, width, height, value, text):
    """A PGM gray map with a comment, as GIMP writes them: bytes (P5) or decimal text (P2)."""
    grays = [int(value(k / (width - 1), r / (height - 1))) for r in range(height) for k in range(width)]
    header = f"{'P2' if text else 'P5'}\n# CREATOR: grids make-examples.py\n{width} {height}\n255\n"
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(header.encode())
        if text:
            for r in range(height):
                out.write((" ".join(str(g) for g in grays[r * width:(r + 1) * width]) + "\n").encode())
        else:
            out.write(bytes(grays))


def shaded(x, y):
    """Hill shading of the hills, in 0..255."""
    dx = hills(x + 0.01, y) - hills(x - 0.01, y)
    dy = hills(x, y + 0.01) - hills(x, y - 0.01)
    return max(0.0, min(255.0, 150 + 2.2 * (dy - dx)))


def write_e00(name, columns, rows, value, double=False, nodata=-2147483647.0):
    """An ARC/INFO export of a grid coverage: the grid section, then the projection and
    the INFO tables, as ARC's EXPORT writes them, with CRLF line ends."""
    per_line, fmt = (3, "{:21.14E}") if double else (5, "{:14.7E}")
    cell, west, south = 10.0, 500000.0, 4100000.0
    lines = [f"EXP  0 /USERS/GIS/{name.upper().replace('.E00', '')}", f"GRD  {3 if double else 2}",
             f"{columns:10d}{rows:10d}{2:10d}{nodata:21.14E}",
             f"{cell:21.14E}{cell:21.14E}",
             f"{west:21.14E}{south:21.14E}",
             f"{west + cell * columns:21.14E}{south + cell * rows:21.14E}"]
    for r in range(rows):
        cells = [value(k / (columns - 1), r / (rows - 1)) for k in range(columns)]
        cells = [nodata if v is None else v for v in cells]
        for i in range(0, columns, per_line):
            lines.append("".join(fmt.format(v) for v in cells[i:i + per_line]))
    lines += ["EOG", "PRJ  2", "Projection    UTM", "Zone          13", "Datum         NAD27", "Units         METERS",
              "Spheroid      CLARKE1866", "Parameters", "~", "EOP", "LOG  2", "Fri Mar  3 10:12:44 2000",
              "EXPORT LAKES LAKES", "~", "EOL", "IFO  2",
              "LAKES.STA                       XX   4   4  16         1",
              "MINIMUM           4-1  14-1  12 3 60-1  -1  -1-1                   1-",
              "MAXIMUM           4-1  54-1  12 3 60-1  -1  -1-1                   2-",
              "MEAN              4-1  94-1  12 3 60-1  -1  -1-1                   3-",
              "STDV              4-1 134-1  12 3 60-1  -1  -1-1                   4-",
              " 0.0000000E+00 0.1000000E+04 0.5000000E+03 0.1000000E+03", "EOI", "EOS"]
    with open(os.path.join(HERE, name), "w", newline="\r\n") as out:
        out.write("\n".join(lines) + "\n")


def lakes(x, y):
    """Rolling ground with two lakes that have no data."""
    h = 450 + 120 * math.sin(5 * x + 1) * math.cos(4 * y) + 200 * x * y
    wet = (x - 0.3) ** 2 + (y - 0.6) ** 2 < 0.01 or (x - 0.75) ** 2 / 2 + (y - 0.25) ** 2 < 0.006
    return None if wet else round(h, 2)


write("hills.asc", 160, 120, hills)
write("coast.asc", 120, 90, coast, upper=True, newline="\r\n", decimals=1)
write("transect.asc", 2600, 8, strip)
write_band_raster("ridge", 200, 150, ridge)
write_float_grid("valley", 180, 120, lake)
write_srtm("N46E008.hgt", 1201, alps)
write_surfer("crater.grd", 150, 110, crater, "text")
write_surfer("crater6.grd", 150, 110, crater, 6)
write_surfer("crater7.grd", 150, 110, crater, 7)
write_quadrangle("mesa.dem", 120, 160, mesa)
write_pgm("shade.pgm", 160, 120, shaded, text=False)
write_pgm("shade-text.pgm", 80, 60, shaded, text=True)
write_e00("lakes.e00", 120, 90, lakes)
write_e00("lakes-double.e00", 97, 61, lakes, double=True)
# The compressed form, as e00conv (Debian's e00compr package) writes it.
subprocess.run(["e00conv", os.path.join(HERE, "lakes.e00"), os.path.join(HERE, "lakes-compressed.e00"), "FULL"],
               check=True, stdout=subprocess.DEVNULL)
