#!/usr/bin/python3
"""Writes the fixtures that say where they lie (tests/fixtures/geo-*, and two SRTM tiles), as
GDAL 3.6's drivers write them (Debian's python3-gdal); run once, the results are committed.

Every format that places its grids: an ESRI ASCII grid with the .prj ArcGIS writes, and one
with cell centres and the old ArcInfo .prj; band rasters placed by their .hdr (geographic,
with a .prj) and by a world file; a float grid in NAD27; USGS DEMs in UTM and in geographic
seconds; SRTM tiles of both namings; a PGM with its .wld; GeoTIFFs with PixelIsPoint, with a
rotation (a transformation matrix) and across the antimeridian. bench/crosscheck.py
compares what grids finds in each with GDAL's reading."""
import math
import os
import struct

from osgeo import gdal, osr

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures")


def relief(c, r):
    """A ridge with a pit, about 200 to 1800."""
    return 1000 + 600 * math.sin(c / 9.0) * math.cos(r / 7.0) - 300 * math.exp(-((c - 20) ** 2 + (r - 15) ** 2) / 60.0)


def dataset(columns, rows, transform, epsg, kind=gdal.GDT_Float32, value=relief):
    mem = gdal.GetDriverByName("MEM").Create("", columns, rows, 1, kind)
    mem.SetGeoTransform(transform)
    if epsg is not None:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(epsg)
        mem.SetSpatialRef(srs)
    code = {gdal.GDT_Float32: "f", gdal.GDT_Int16: "h", gdal.GDT_Byte: "B"}[kind]
    values = [value(c, r) for r in range(rows) for c in range(columns)]
    if code != "f":
        values = [int(v) for v in values]
    mem.GetRasterBand(1).WriteRaster(0, 0, columns, rows, struct.pack(f"<{len(values)}{code}", *values))
    return mem


def path(name):
    return os.path.join(OUT, name)


def write(name, text):
    with open(path(name), "w", newline="") as f:
        f.write(text)


# ESRI ASCII: ArcGIS's .prj beside it (GDAL writes ESRI's WKT on one line).
gdal.Translate(path("geo-utm10.asc"), dataset(40, 30, [587040, 30, 0, 5037300, 0, -30], 26910), format="AAIGrid",
               creationOptions=["DECIMAL_PRECISION=3"])
# Cell centres, as landlab and older tools write them, with ArcInfo's keyword .prj.
rows, columns = 24, 32
lines = [f"ncols {columns}", f"nrows {rows}", "xllcenter 440735", "yllcenter 3750015", "cellsize 30",
         "NODATA_value -9999"]
lines += [" ".join(f"{relief(c, r):.2f}" for c in range(columns)) for r in range(rows)]
write("geo-centre.asc", "\n".join(lines) + "\n")
write("geo-centre.prj", "Projection    UTM\nZone          11\nDatum         NAD83\nZunits        NO\n"
                        "Units         METERS\nSpheroid      GRS80\nXshift        0.0000000000\n"
                        "Yshift        0.0000000000\nParameters\n")

# Band rasters: geographic, placed by the header, with a .prj.
gdal.Translate(path("geo-geographic.bil"), dataset(50, 40, [-122.5, 0.01, 0, 46.0, 0, -0.01], 4326, gdal.GDT_Int16),
               format="EHdr")
# Placed by a world file alone: the header's position removed, a .blw beside it.
gdal.Translate(path("geo-world.bil"), dataset(30, 20, [399000, 20, 0, 5701000, 0, -20], 32633, gdal.GDT_Int16),
               format="EHdr")
with open(path("geo-world.hdr")) as f:
    header = [line for line in f if line.split()[0] not in ("ULXMAP", "ULYMAP", "XDIM", "YDIM")]
write("geo-world.hdr", "".join(header))
write("geo-world.blw", "20.0\n0.0\n0.0\n-20.0\n399010.0\n5700990.0\n")
# A float grid in NAD27 / UTM 13.
gdal.Translate(path("geo-nad27.flt"), dataset(36, 28, [544000, 25, 0, 4105000, 0, -25], 26713), format="EHdr")

# USGS DEMs, as GDAL's writer makes them from a UTM grid on NAD27 and a geographic one on
# NAD83 (which it writes in seconds of arc).
gdal.Translate(path("geo-utm.dem"), dataset(41, 41, [544005, 30, 0, 4105215, 0, -30], 26713, gdal.GDT_Int16),
               format="USGSDEM", creationOptions=["PRODUCT=DEFAULT"])
gdal.Translate(path("geo-seconds.dem"),
               dataset(61, 61, [-105.0 - 1 / 240, 1 / 120, 0, 38.0 + 1 / 240, 0, -1 / 120], 4269, gdal.GDT_Int16),
               format="USGSDEM", creationOptions=["PRODUCT=DEFAULT"])

# A DEM in State Plane coordinates (California zone III, NAD83, metres), which GDAL's writer
# does not write: its UTM model with record A's reference system, zone (the FIPS code) and
# datum set as the USGS sets them.
gdal.Translate(path("geo-stateplane.dem"), dataset(41, 41, [1900005, 30, 0, 601215, 0, -30], 26710, gdal.GDT_Int16),
               format="USGSDEM", creationOptions=["PRODUCT=DEFAULT"])
with open(path("geo-stateplane.dem"), "r+b") as dem:
    for offset, field in ((156, b"     2"), (162, b"   403"), (890, b" 4")):
        dem.seek(offset)
        dem.write(field)

# SRTM tiles of both namings, heights on whole seconds from the tile's corner.
for name, west, south in (("N44W072.SRTMGL3.hgt", -72, 44), ("S12E130.hgt", 130, -12)):
    cell = 1 / 1200
    gdal.Translate(path(name), dataset(1201, 1201, [west - cell / 2, cell, 0, south + 1 + cell / 2, 0, -cell], 4326,
                                       gdal.GDT_Int16, value=lambda c, r: (c // 40 + r // 40) % 7 * 50),
                   format="SRTMHGT")

# A PGM placed by a .wld (the only world file GDAL's PNM driver reads).
gdal.Translate(path("geo-image.pgm"), dataset(20, 16, [0, 1, 0, 16, 0, -1], None, gdal.GDT_Byte,
                                              value=lambda c, r: (c * 12 + r * 5) % 256), format="PNM")
write("geo-image.wld", "0.5\n0.0\n0.0\n-0.5\n1200.25\n800.75\n")

# GeoTIFFs: PixelIsPoint; a rotated grid, whose transform GDAL writes as a matrix; a grid in
# UTM zone 60 that reaches across the antimeridian.
point = dataset(30, 20, [500000, 30, 0, 4200000, 0, -30], 32610)
point.SetMetadataItem("AREA_OR_POINT", "Point")
gdal.Translate(path("geo-pixel-is-point.tif"), point, format="GTiff")
gdal.Translate(path("geo-matrix.tif"), dataset(30, 20, [500000, 25, 5, 4200000, 5, -25], 32610), format="GTiff")
gdal.Translate(path("geo-antimeridian.tif"), dataset(60, 20, [600000, 5000, 0, 6700000, 0, -5000], 32660),
               format="GTiff")

for leftover in os.listdir(OUT):
    if leftover.endswith(".aux.xml"):
        os.remove(os.path.join(OUT, leftover))
