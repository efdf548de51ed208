#!/usr/bin/python3
"""Writes the real-style files in tests/fixtures/ (run once; the results are committed).

USGS DEM: each holds the elevation 1000 + 10 k + r (metres, or feet where the file says
so) at profile k, row r, so that a test can tell every cell; the tests know the layout
told here. The others are files as other software writes them, which the classic readers
refuse: ESRI ASCII headers in another order (landlab), ENVI band rasters (written by GDAL's
ENVI driver, Debian's python3-gdal), PGMs with many comments or two bytes a sample. Their
cells are a noisy relief, relief(column, row), with holes where a format has nodata."""
import math
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from usgsdem import write_dem  # noqa: E402

OUT = os.path.join(HERE, "..", "tests", "fixtures")
os.makedirs(OUT, exist_ok=True)


def profiles(columns, rows, first=lambda k: 0, short=lambda k: 0, void=lambda k, r: False):
    """Profile k covers rows first(k) .. rows - 1 - short(k)."""
    return [(first(k), [None if void(k, r) else 1000 + 10 * k + r for r in range(first(k), rows - short(k))])
            for k in range(columns)]


# A 1-degree model in arc-seconds, as the USGS distributed them: a line feed after every
# 1024-character record, E exponents in the resolution fields, one void.
write_dem(os.path.join(OUT, "one-degree-lf.dem"), profiles(30, 200, void=lambda k, r: (k, r) == (4, 7)),
          south=129600, west=-432000, line_end="\n", name="ONE DEGREE SAMPLE, LINE FEEDS")

# A 7.5-minute model in UTM metres as an SDTS conversion writes it: CRLF after each record,
# three-digit exponents (the 'D' one place early), 'D' in the resolution fields, and
# profiles that start and end at different rows, as a quadrangle's edges cut the grid.
write_dem(os.path.join(OUT, "utm-sdts-crlf.dem"),
          profiles(24, 40, first=lambda k: k % 4, short=lambda k: k % 3),
          south=4100010, west=544020, spacing=(30.0, 30.0, 1.0), reference_system=1, zone=13,
          line_end="\r\n", exponent_digits=3, resolution_style="D", name="UTM SDTS CRLF")

# An old model in feet with no line feeds at all and blank-padded resolution fields.
write_dem(os.path.join(OUT, "old-feet-blank.dem"), profiles(16, 300, void=lambda k, r: r == 299),
          south=129600, west=-432000, elevation_units=1, resolution_style="F", name="OLD FEET BLANK")


def relief(c, r):
    """A ridge with a pit and deterministic noise, about 200 to 1800."""
    noise = ((c * 7919 + r * 104729) % 997) / 997.0 - 0.5
    return 1000 + 600 * math.sin(c / 9.0) * math.cos(r / 7.0) - 300 * math.exp(-((c - 20) ** 2 + (r - 15) ** 2) / 60.0) \
        + 80 * noise


def hole(c, r):
    return (c + 2 * r) % 37 == 0


def write(name, data, mode="w"):
    with open(os.path.join(OUT, name), mode, **({"newline": ""} if mode == "w" else {})) as f:
        f.write(data)


# landlab's writer: NROWS before NCOLS, the cell size early, centres, nodata last; CR LF.
rows, columns = 55, 76
lines = [f"NROWS {rows}", f"NCOLS {columns}", "CELLSIZE 10.0", "XLLCENTER 5.0", "YLLCENTER 5.0",
         "NODATA_VALUE -9999"]
lines += [" ".join("-9999" if hole(c, r) else f"{relief(c, r):.3f}" for c in range(columns)) for r in range(rows)]
write("landlab-order.asc", "\r\n".join(lines) + "\r\n")
# A landlab basin as its writer leaves it when no nodata value is set: no nodata line, and
# the closed boundary nodes at -9999, the format's default nodata value. Terrain 0 to 230.
rows, columns = 60, 80
boundary = lambda c, r: c in (0, columns - 1) or r in (0, rows - 1) or (c < 12 and r > 44)
lines = [f"NROWS {rows}", f"NCOLS {columns}", "CELLSIZE 10.0", "XLLCENTER 5.0", "YLLCENTER 5.0"]
lines += [" ".join("-9999" if boundary(c, r) else f"{(relief(c, r) - 200) * 230 / 1600:.3f}" for c in range(columns))
          for r in range(rows)]
write("landlab-basin.asc", "\r\n".join(lines) + "\r\n")
# Another order, lower case, no nodata line: nrows, cellsize, xllcorner, ncols, yllcorner.
rows, columns = 30, 41
lines = [f"nrows {rows}", "cellsize 0.5", "xllcorner 100.0", f"ncols {columns}", "yllcorner 200.0"]
lines += [" ".join(f"{relief(c, r):.2f}" for c in range(columns)) for r in range(rows)]
write("mixed-order.asc", "\n".join(lines) + "\n")

# PGMs. GeographicLib's geoid grids: two bytes a sample and a dozen comment lines.
columns, rows = 90, 46
header = ["P5", "# Geoid file in PGM format for the GeographicLib::Geoid class",
          "# Description WGS84 EGM96, 4-degree grid", "# URL https://earth-info.nga.mil/",
          "# DateTime 2009-08-29 18:45:00", "# MaxBilinearError 0.140", "# RMSBilinearError 0.005",
          "# MaxCubicError 0.003", "# RMSCubicError 0.001", "# Offset -108", "# Scale 0.003",
          "# Origin 90N 0E", "# AREA_OR_POINT Point", "# Vertical_Datum WGS84", f"{columns} {rows}", "65535"]
samples = [int(relief(c, r) * 30) for r in range(rows) for c in range(columns)]
write("geoid-comments.pgm", ("\n".join(header) + "\n").encode() + struct.pack(f">{len(samples)}H", *samples), "wb")
# Netpbm's own two-byte PGM (pamdepth 4095 of a relief): no comment.
columns, rows = 64, 48
samples = [int(relief(c, r) * 2) for r in range(rows) for c in range(columns)]
write("sixteen-bit.pgm", f"P5\n{columns} {rows}\n4095\n".encode() + struct.pack(f">{len(samples)}H", *samples), "wb")
# A text PGM with comments before every header number, two in a row.
columns, rows = 33, 21
body = "\n".join(" ".join(str(int(relief(c, r) / 8)) for c in range(columns)) for r in range(rows))
write("comments-text.pgm", f"P2\n# written by hand\n# two comments\n{columns}\n# width above\n# height below\n"
      f"{rows}\n# the largest value\n255\n{body}\n")


def envi(name, gdal_type, interleave, bands=3, ignore=None, scale=1.0, value=None):
    """A band raster in GDAL's ENVI driver's own layout: name and its header beside it (the
    name's last extension replaced by .hdr). Cells hold value(c, r) + 20 b in band b, by
    default the relief scaled; hole() cells hold `ignore`."""
    from osgeo import gdal, osr  # python3-gdal
    gdal.UseExceptions()
    columns, rows = 48, 36
    path = os.path.join(OUT, name)
    ds = gdal.GetDriverByName("ENVI").Create(path, columns, rows, bands, gdal_type,
                                             options=[f"INTERLEAVE={interleave}"])
    ds.SetGeoTransform([440720, 60, 0, 3751320, 0, -60])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32611)
    ds.SetProjection(srs.ExportToWkt())
    for b in range(bands):
        band = ds.GetRasterBand(b + 1)
        code = {gdal.GDT_Byte: "B", gdal.GDT_Int16: "h", gdal.GDT_UInt16: "H", gdal.GDT_Int32: "i",
                gdal.GDT_UInt32: "I", gdal.GDT_Float32: "f", gdal.GDT_Float64: "d"}[gdal_type]
        cell = value or (lambda c, r: relief(c, r) * scale)
        values = [ignore if ignore is not None and hole(c, r) else cell(c, r) + 20 * b
                  for r in range(rows) for c in range(columns)]
        if code not in "fd":
            values = [int(v) for v in values]
        band.WriteRaster(0, 0, columns, rows, struct.pack(f"<{columns * rows}{code}", *values))
        if ignore is not None:
            band.SetNoDataValue(ignore)
    ds = None
    # GDAL names the data file by its whole path in the description: here, by its name.
    header = os.path.splitext(path)[0] + ".hdr"
    with open(header) as f:
        text = f.read().replace(path, name)
    with open(header, "w") as f:
        f.write(text)
    aux = path + ".aux.xml"
    if os.path.exists(aux):
        os.remove(aux)
    return path


try:
    from osgeo import gdal
except ImportError:
    sys.exit("the ENVI fixtures need python3-gdal")
# Three bands of bytes, band sequential, in an .img with its .hdr beside it.
envi("envi-byte-bsq.img", gdal.GDT_Byte, "BSQ", scale=0.1, ignore=0)
# Signed 16 bits, interleaved by line, with a data ignore value.
envi("envi-int16-bil.bil", gdal.GDT_Int16, "BIL", ignore=-9999)
# Unsigned 16 bits, interleaved by pixel; the header named after the whole data name.
path = envi("envi-uint16-bip.bip", gdal.GDT_UInt16, "BIP", bands=4)
os.rename(os.path.join(OUT, "envi-uint16-bip.hdr"), path + ".hdr")
# 32-bit floats stored most significant byte first (byte order = 1), a header offset of
# 64 bytes, and the header's extension in upper case.
path = envi("envi-float32-msb.bsq", gdal.GDT_Float32, "BSQ", bands=2, ignore=-3.4028234663852886e38)
with open(path, "rb") as f:
    data = f.read()
floats = struct.unpack(f"<{len(data) // 4}f", data)
with open(path, "wb") as f:
    f.write(bytes(64) + struct.pack(f">{len(floats)}f", *floats))
header = open(os.path.join(OUT, "envi-float32-msb.hdr")).read()
header = header.replace("byte order = 0", "byte order = 1").replace("header offset = 0", "header offset = 64")
os.remove(os.path.join(OUT, "envi-float32-msb.hdr"))
write("envi-float32-msb.HDR", header)

# GDAL's ENVI types beyond 16 bits: 32-bit integers, signed and unsigned, and 64-bit floats.
envi("envi-int32-bsq.img", gdal.GDT_Int32, "BSQ", bands=1, scale=1000, ignore=-2147483648)
envi("envi-uint32-bsq.img", gdal.GDT_UInt32, "BSQ", bands=1, scale=2000000)
envi("envi-float64-bsq.img", gdal.GDT_Float64, "BSQ", bands=1, ignore=-1.7976931348623157e308)
# NaN as the data ignore value, as GDAL writes it for a Float32 raster with NaN nodata.
envi("envi-float32-nan.img", gdal.GDT_Float32, "BSQ", bands=1, ignore=float("nan"))
# A data file of another extension's length: gdal_translate -of ENVI in.tif out.envi.
envi("envi-int16.envi", gdal.GDT_Int16, "BSQ", bands=1)
# One value in every cell with data, and holes: the holes stay white.
envi("envi-int16-flat.img", gdal.GDT_Int16, "BSQ", bands=1, ignore=-9999, value=lambda c, r: 250)


def gdal_only(path, keep):
    """Removes what GDAL writes beside `path` that the fixtures do not need."""
    for extra in (".aux.xml", ".prj"):
        for name in (path + extra, os.path.splitext(path)[0] + extra):
            if os.path.exists(name) and name not in keep:
                os.remove(name)


# An SRTM tile as many archives hold it: gdal_translate -of EHdr N46E008.hgt N46E008.bil,
# a band raster of a tile's length, little-endian, with its .hdr.
tile = os.path.join(HERE, "..", "examples", "N46E008.hgt")
bil = os.path.join(OUT, "srtm-ehdr.bil")
gdal.Translate(bil, tile, format="EHdr")
gdal_only(bil, keep=())

# An ESRI float grid whose header says NODATA nan, as GDAL's EHdr driver writes one.
flt = os.path.join(OUT, "float-nan.flt")
ds = gdal.GetDriverByName("EHdr").Create(flt, 48, 36, 1, gdal.GDT_Float32)
ds.SetGeoTransform([440720, 60, 0, 3751320, 0, -60])
ds.GetRasterBand(1).WriteRaster(0, 0, 48, 36, struct.pack(
    "<1728f", *[float("nan") if hole(c, r) else relief(c, r) for r in range(36) for c in range(48)]))
ds.GetRasterBand(1).SetNoDataValue(float("nan"))
ds = None
gdal_only(flt, keep=())

# An 8-bit P5 with a comment right after the maxval: Netpbm and GDAL pass over it.
columns, rows = 61, 43
write("comment-after-maxval.pgm", f"P5\n{columns} {rows}\n255# written by hand\n".encode() +
      bytes(int(relief(c, r) / 8) for r in range(rows) for c in range(columns)), "wb")


def geotiff(name, gdal_type, options=(), nodata=None, bands=1, scale=1.0, driver="GTiff", columns=48, rows=36):
    """A GeoTIFF as GDAL's GTiff (or COG) driver writes one, georeferenced: the relief scaled
    in band 1 (plus 20 b in band b), `nodata` in the hole() cells."""
    from osgeo import osr
    code = {gdal.GDT_Byte: "B", gdal.GDT_Int16: "h", gdal.GDT_UInt16: "H", gdal.GDT_Int32: "i",
            gdal.GDT_UInt32: "I", gdal.GDT_Float32: "f", gdal.GDT_Float64: "d"}[gdal_type]
    mem = gdal.GetDriverByName("MEM").Create("", columns, rows, bands, gdal_type)
    mem.SetGeoTransform([440720, 60, 0, 3751320, 0, -60])
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32611)
    mem.SetProjection(srs.ExportToWkt())
    for b in range(bands):
        values = [nodata if nodata is not None and hole(c, r) else relief(c, r) * scale + 20 * b
                  for r in range(rows) for c in range(columns)]
        if code not in "fd":
            values = [int(v) for v in values]
        band = mem.GetRasterBand(b + 1)
        band.WriteRaster(0, 0, columns, rows, struct.pack(f"<{columns * rows}{code}", *values))
        if nodata is not None:
            band.SetNoDataValue(nodata)
    path = os.path.join(OUT, name)
    gdal.GetDriverByName(driver).CreateCopy(path, mem, options=list(options))
    gdal_only(path, keep=())


# GeoTIFFs as GDAL and rasterio users write them: every sample type, the usual compressions
# and predictors, strips and tiles, pixel and band interleaving, either byte order, BigTIFF,
# and a Cloud-Optimized GeoTIFF with its overviews.
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
geotiff("geotiff-float32-deflate-pred3-tiled.tif", gdal.GDT_Float32,
        ["COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"], nodata=-9999)
geotiff("geotiff-float32-nan.tif", gdal.GDT_Float32, ["COMPRESS=LZW"], nodata=float("nan"))
geotiff("geotiff-float32-lerc.tif", gdal.GDT_Float32, ["COMPRESS=LERC", "MAX_Z_ERROR=0"], nodata=-3.4028234663852886e38)
geotiff("geotiff-float64-bigtiff-msb.tif", gdal.GDT_Float64, ["BIGTIFF=YES", "ENDIANNESS=BIG"], nodata=-9999)
geotiff("geotiff-int16-lzw-pred2.tif", gdal.GDT_Int16, ["COMPRESS=LZW", "PREDICTOR=2"], nodata=-32768)
geotiff("geotiff-uint16-packbits-msb.tif", gdal.GDT_UInt16, ["COMPRESS=PACKBITS", "ENDIANNESS=BIG"], nodata=0)
geotiff("geotiff-int32-zstd-tiled.tif", gdal.GDT_Int32,
        ["COMPRESS=ZSTD", "PREDICTOR=2", "TILED=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=16"], nodata=-2147483648,
        scale=1000)
geotiff("geotiff-uint32-deflate.tif", gdal.GDT_UInt32, ["COMPRESS=DEFLATE"], scale=2000000)
geotiff("geotiff-byte-jpeg.tif", gdal.GDT_Byte, ["COMPRESS=JPEG", "JPEG_QUALITY=90"], scale=0.1)
geotiff("geotiff-float32-bands-separate.tif", gdal.GDT_Float32, ["INTERLEAVE=BAND", "COMPRESS=DEFLATE"], bands=3,
        nodata=-9999)
geotiff("geotiff-int16-bands-pixel-tiled.tif", gdal.GDT_Int16,
        ["INTERLEAVE=PIXEL", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"], bands=2, nodata=-32768)
geotiff("geotiff-cog.tif", gdal.GDT_Float32, ["COMPRESS=DEFLATE", "PREDICTOR=3", "BLOCKSIZE=16",
                                              "OVERVIEW_RESAMPLING=AVERAGE"], nodata=-9999, driver="COG",
        columns=120, rows=90)


# Masks as GIS users write them: the cells of a catchment hold one value, the rest nodata,
# as a float grid (gdal_translate -of EHdr mask.tif mask.flt) and as an ESRI ASCII grid
# (-of AAIGrid). The shape is all they show.
def catchment(c, r):
    return (r - 4) ** 2 / 9 + (c - 6) ** 2 / 25 < 1 and not (r < 3 and c > 8)


mem = gdal.GetDriverByName("MEM").Create("", 12, 8, 1, gdal.GDT_Float32)
mem.SetGeoTransform([500000, 30, 0, 4200240, 0, -30])
mem.GetRasterBand(1).WriteRaster(0, 0, 12, 8, struct.pack(
    "<96f", *[1.0 if catchment(c, r) else -9999.0 for r in range(8) for c in range(12)]))
mem.GetRasterBand(1).SetNoDataValue(-9999)
for name, driver in (("gdal-mask.flt", "EHdr"), ("gdal-mask.asc", "AAIGrid")):
    gdal.Translate(os.path.join(OUT, name), mem, format=driver)
    gdal_only(os.path.join(OUT, name), keep=())

# A Surfer 6 grid as GDAL's GSBG driver writes one, whose column and row counts are then
# 0xFFFF (-1), as a writer that overflowed them leaves them: no grid of any size.
# It lies in refused/, beside the fixtures that every reader draws.
os.makedirs(os.path.join(OUT, "refused"), exist_ok=True)
surfer = os.path.join(OUT, "refused", "gdal-surfer6-minus-one.grd")
mem = gdal.GetDriverByName("MEM").Create("", 4, 3, 1, gdal.GDT_Float32)
mem.SetGeoTransform([0, 1, 0, 3, 0, -1])
mem.GetRasterBand(1).WriteRaster(0, 0, 4, 3, struct.pack("<12f", *[10.0 * n for n in range(12)]))
gdal.Translate(surfer, mem, format="GSBG")
gdal_only(surfer, keep=())
with open(surfer, "r+b") as f:
    f.seek(4)
    f.write(b"\xff\xff\xff\xff")
