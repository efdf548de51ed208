#!/usr/bin/python3
"""Writes the benchmark's grids into the folder given, one per format, from one realistic
surface: relief with noise at several scales (fractal value noise, fine sensor noise) and a
few holes without data. GDAL's own drivers write every format that GDAL writes, with the
number formats GDAL uses (three decimals for the text grids); netpbm writes the text PGM,
and the E00 grid is written as ARC's EXPORT writes one. Run with Debian's python3, which
has GDAL's bindings and numpy."""
import os
import subprocess
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")  # no .aux.xml beside the inputs
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
NODATA = -9999.0
rng = np.random.default_rng(20261216)


def needed(name):
    return not os.path.exists(os.path.join(out, name))


def upsample(coarse, rows, columns):
    """Linear interpolation of a coarse grid to rows x columns, one axis at a time."""
    def along(a, n, axis):
        x = np.linspace(0, a.shape[axis] - 1, n, dtype=np.float32)
        i = np.minimum(x.astype(np.int32), a.shape[axis] - 2)
        t = (x - i).reshape((-1, 1) if axis == 0 else (1, -1))
        lo, hi = np.take(a, i, axis=axis), np.take(a, i + 1, axis=axis)
        return lo * (1 - t) + hi * t
    return along(along(coarse, columns, 1), rows, 0)


def relief(rows, columns, holes=True):
    """Elevations in metres, about 100 to 3000: octaves of value noise, each half the
    amplitude and twice the frequency of the one before, and fine noise on top."""
    surface = np.zeros((rows, columns), dtype=np.float32)
    amplitude, cells = 1400.0, 4
    while cells < min(rows, columns) // 2:
        coarse = rng.random((max(2, cells * rows // columns), cells), dtype=np.float32)
        surface += amplitude * upsample(coarse, rows, columns)
        amplitude, cells = amplitude * 0.5, cells * 2
    surface += rng.normal(0.0, 0.8, (rows, columns)).astype(np.float32)
    if holes:
        yy, xx = np.ogrid[:rows, :columns]
        for _ in range(6):
            cy, cx, radius = rng.integers(0, rows), rng.integers(0, columns), rng.integers(20, 120)
            surface[(yy - cy) ** 2 + (xx - cx) ** 2 < radius * radius] = NODATA
    return surface


def dataset(values, nodata=NODATA, epsg=32632, origin=(500000.0, 5300000.0), cell=30.0):
    """A georeferenced dataset in memory; `values` is one band, or a list of bands."""
    bands = values if isinstance(values, list) else [values]
    rows, columns = bands[0].shape
    types = {np.float32: gdal.GDT_Float32, np.int16: gdal.GDT_Int16, np.uint16: gdal.GDT_UInt16,
             np.uint8: gdal.GDT_Byte}
    ds = gdal.GetDriverByName("MEM").Create("", columns, rows, len(bands), types[bands[0].dtype.type])
    ds.SetGeoTransform((origin[0], cell, 0.0, origin[1], 0.0, -cell))
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(epsg)
    ds.SetProjection(srs.ExportToWkt())
    for i, values in enumerate(bands):
        band = ds.GetRasterBand(i + 1)
        band.WriteArray(values)
        if nodata is not None:
            band.SetNoDataValue(nodata)
    return ds


def write(name, driver, ds, options=()):
    if needed(name):
        gdal.Translate(os.path.join(out, name), ds, format=driver, creationOptions=list(options))


def to_int16(values, void=-32768):
    return np.where(values == NODATA, void, np.round(values)).astype(np.int16)


def to_bytes(values):
    data = values[values != NODATA]
    low, high = float(data.min()), float(data.max())
    return np.where(values == NODATA, 0, (values - low) * 254 / (high - low)).astype(np.uint8)


names = ["terrain.asc", "terrain.flt", "terrain16.bil", "terrain8.bil", "surfer.grd", "surfer6.grd",
         "surfer7.grd", "bytes.pgm", "text.pgm"]
if any(needed(name) for name in names):
    terrain = relief(6000, 8000)
    ds = dataset(terrain)
    write("terrain.asc", "AAIGrid", ds, ["DECIMAL_PRECISION=3"])
    write("terrain.flt", "EHdr", ds)
    write("terrain16.bil", "EHdr", dataset(to_int16(terrain), -32768))
    write("terrain8.bil", "EHdr", dataset(to_bytes(terrain), 0))
    write("surfer.grd", "GSAG", ds, ["DECIMAL_PRECISION=3"])
    write("surfer6.grd", "GSBG", ds)
    write("surfer7.grd", "GS7BG", ds)
    write("bytes.pgm", "PNM", dataset(to_bytes(terrain), None))
    if needed("text.pgm"):
        # netpbm's plain format, as pnmtoplainpnm writes it.
        with open(os.path.join(out, "bytes.pgm"), "rb") as raw, open(os.path.join(out, "text.pgm"), "wb") as text:
            subprocess.run(["pnmtoplainpnm"], stdin=raw, stdout=text, check=True)
    del terrain, ds

if needed("landlab.asc"):
    # The ESRI ASCII grid with its header as landlab writes it: rows first, the cell size
    # early, centres, nodata last. The cells are GDAL's, as they stand.
    with open(os.path.join(out, "terrain.asc")) as source:
        header = {}
        while len(header) < 6:
            key, value = source.readline().split()
            header[key.lower()] = value
        cell = float(header["cellsize"])
        with open(os.path.join(out, "landlab.asc"), "w") as target:
            target.write(f"NROWS {header['nrows']}\nNCOLS {header['ncols']}\nCELLSIZE {header['cellsize']}\n"
                         f"XLLCENTER {float(header['xllcorner']) + cell / 2}\n"
                         f"YLLCENTER {float(header['yllcorner']) + cell / 2}\nNODATA_VALUE {header['nodata_value']}\n")
            while block := source.read(1 << 24):
                target.write(block)

if needed("bands16.bil") or needed("bands32.bip") or needed("geoid.pgm"):
    # ENVI rasters as GDAL's ENVI driver writes them: four bands of 16-bit integers by
    # line, three of floats by pixel; and a 16-bit PGM with a GeographicLib header.
    terrain = relief(4000, 4000)
    write("bands16.bil", "ENVI", dataset([to_int16(terrain + 40 * b) for b in range(4)], -32768), ["INTERLEAVE=BIL"])
    write("bands32.bip", "ENVI", dataset([terrain[:3000, :3000] + 40 * b for b in range(3)]), ["INTERLEAVE=BIP"])
    if needed("geoid.pgm"):
        data = terrain[terrain != NODATA]
        words = np.where(terrain == NODATA, 0, (terrain - data.min()) * 60000 / (data.max() - data.min()))
        with open(os.path.join(out, "geoid.pgm"), "wb") as f:
            f.write(b"P5\n# Geoid file in PGM format for the GeographicLib::Geoid class\n"
                    b"# Description benchmark relief\n# Offset -108\n# Scale 0.003\n# Origin 90N 0E\n"
                    b"# AREA_OR_POINT Point\n# Vertical_Datum WGS84\n4000 4000\n65535\n")
            f.write(words.astype(">u2").tobytes())
    del terrain

if needed("N46E008.hgt"):
    # A full 1-arc-second tile: 3601 x 3601 heights.
    tile = dataset(to_int16(relief(3601, 3601)), -32768, 4326, (8 - 1 / 7200, 47 + 1 / 7200), 1 / 3600)
    write("N46E008.hgt", "SRTMHGT", tile)

if needed("model.dem"):
    # Voids are -32767 in a DEM.
    write("model.dem", "USGSDEM", dataset(to_int16(relief(4000, 4000), -32767), -32767), ["PRODUCT=DEFAULT"])

if needed("grid.e00"):
    # ARC's EXPORT of a single-precision grid: a header, then five values a line, each row
    # on lines of its own.
    values = relief(2000, 3000)
    rows, columns = values.shape
    values[values == NODATA] = -2147483647.0
    with open(os.path.join(out, "grid.e00"), "w") as f:
        f.write(f"EXP  0 /BENCH/GRID\nGRD  2\n{columns:10d}{rows:10d}{2:10d}-2.14748364700000E+09\n"
                " 3.00000000000000E+01 3.00000000000000E+01\n 5.00000000000000E+05 5.24000000000000E+06\n"
                f"{500000 + 30.0 * columns:21.14E}{5240000 + 30.0 * rows:21.14E}\n")
        for row in values:
            cells = [f"{v:14.7E}" for v in row]
            f.write("".join("".join(cells[i:i + 5]) + "\n" for i in range(0, columns, 5)))
        f.write("EOG\nEOS\n")

if needed("dem-float32.tif"):
    # An elevation GeoTIFF as GDAL and rasterio write them for national LiDAR terrain models:
    # floats, Deflate with the floating-point predictor, tiles of 256.
    terrain = relief(10000, 10000)
    write("dem-float32.tif", "GTiff", dataset(terrain),
          ["COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"])
    del terrain

if needed("cog.tif"):
    # A Cloud-Optimized GeoTIFF of 40000 x 20000 cells with its overviews, as the global DEMs'
    # catalogues serve them.
    gdal.Translate(os.path.join(out, "cog.tif"), os.path.join(out, "dem-float32.tif"), format="COG", width=40000,
                   height=20000, resampleAlg="bilinear",
                   creationOptions=["COMPRESS=DEFLATE", "PREDICTOR=3", "BLOCKSIZE=512", "NUM_THREADS=ALL_CPUS",
                                    "BIGTIFF=YES"])

# The archive's grids: one of each format at the sizes an archive's tiles have, written by
# GDAL as above (bench/archive.py copies them into a tree of thousands).
# Every grid has a name of its own: the readers look for a header by the grid's name.
seeds = os.path.join(out, "archive-seeds")
if not os.path.isdir(seeds):
    os.makedirs(seeds + ".part", exist_ok=True)
    terrain = relief(600, 800)
    ds = dataset(terrain)

    def at(name):
        return os.path.join("archive-seeds.part", name)

    write(at("esri.asc"), "AAIGrid", ds, ["DECIMAL_PRECISION=3"])
    write(at("float.flt"), "EHdr", ds)
    write(at("int16.bil"), "EHdr", dataset(to_int16(terrain), -32768))
    write(at("surfer-text.grd"), "GSAG", ds, ["DECIMAL_PRECISION=3"])
    write(at("surfer6.grd"), "GSBG", ds)
    write(at("surfer7.grd"), "GS7BG", ds)
    write(at("shade.pgm"), "PNM", dataset(to_bytes(terrain), None))
    write(at("usgs.dem"), "USGSDEM", dataset(to_int16(terrain, -32767), -32767), ["PRODUCT=DEFAULT"])
    write(at("envi.bip"), "ENVI", dataset([terrain + 40 * b for b in range(3)]), ["INTERLEAVE=BIP"])
    # A 3-arc-second tile: 1201 x 1201.
    write(at("N46E008.hgt"), "SRTMHGT", dataset(to_int16(relief(1201, 1201)), -32768, 4326,
                                               (8 - 1 / 2400, 47 + 1 / 2400), 1 / 1200))
    os.rename(seeds + ".part", seeds)
if needed(os.path.join("archive-seeds", "dem.tif")):
    # An elevation GeoTIFF as GDAL writes one by default (strips, no compression) beside them.
    write(os.path.join("archive-seeds", "dem.tif"), "GTiff", dataset(relief(600, 800)))
