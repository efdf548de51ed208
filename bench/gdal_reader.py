"""The archive indexer's work done with GDAL's Python bindings: what a portal would write
today. Run on the Dask workers in place of grids.index.describe."""

import threading

from osgeo import gdal, osr

from grids import index

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")  # no .aux.xml written beside the archive
gdal.SetErrorHandler("CPLQuietErrorHandler")  # its warnings on every clamped nodata value, on every thread


_here = threading.local()


def _to_wgs84(crs):
    """The transformation of `crs` to WGS 84, made once a CRS in each thread, as the index does."""
    cache = _here.__dict__.setdefault("transforms", {})
    key = crs.ExportToWkt()
    if key not in cache:
        wgs84 = osr.SpatialReference()
        wgs84.ImportFromEPSG(4326)
        wgs84.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        try:
            cache[key] = osr.CoordinateTransformation(crs, wgs84)
        except RuntimeError:
            cache[key] = None
    return cache[key]


def place(dataset):
    """The index's place fields as GDAL gives them."""
    transform = dataset.GetGeoTransform(can_return_null=True)
    crs = dataset.GetSpatialRef()
    fields = {"geotransform": list(transform) if transform else None}
    if crs is not None:
        fields["crs_wkt"] = crs.ExportToWkt(["FORMAT=WKT2_2019"])
        fields["crs_name"] = crs.GetName()
        code = crs.GetAuthorityCode(None)
        fields["epsg"] = int(code) if code and code.isdigit() else None
    if transform and crs is not None:
        corners = [(transform[0] + c * transform[1] + r * transform[2],
                    transform[3] + c * transform[4] + r * transform[5])
                   for c in (0, dataset.RasterXSize) for r in (0, dataset.RasterYSize)]
        xs, ys = [x for x, _ in corners], [y for _, y in corners]
        fields["bounds"] = [min(xs), min(ys), max(xs), max(ys)]
        operation = _to_wgs84(crs)
        if operation is not None:
            fields["wgs84_bounds"] = list(operation.TransformBounds(min(xs), min(ys), max(xs), max(ys), 21))
    return fields


def describe(path, size, confined, timeout=None):
    try:
        dataset = gdal.Open(path)
    except RuntimeError as error:
        return index._record(index.NOT_A_GRID, str(error)), None
    columns, rows = dataset.RasterXSize, dataset.RasterYSize
    record = index._record(index.GRID, format=dataset.GetDriver().ShortName, columns=columns, rows=rows,
                           **place(dataset))
    scale = min(1.0, size / columns, size / rows)
    width, height = max(1, round(columns * scale)), max(1, round(rows * scale))
    name = f"/vsimem/thumbnail-{id(dataset)}.png"
    try:
        # As the benchmark's other GDAL lines: the first band, scaled to bytes, decimated.
        gdal.Translate(name, dataset, format="PNG", bandList=[1], outputType=gdal.GDT_Byte, scaleParams=[[]],
                       resampleAlg="nearest", width=width, height=height)
        handle = gdal.VSIFOpenL(name, "rb")
        gdal.VSIFSeekL(handle, 0, 2)
        length = gdal.VSIFTellL(handle)
        gdal.VSIFSeekL(handle, 0, 0)
        png = gdal.VSIFReadL(1, length, handle)
        gdal.VSIFCloseL(handle)
    except RuntimeError as error:
        record.update(outcome=index.REFUSED, reason=str(error))
        return record, None
    finally:
        gdal.Unlink(name)
    return record, png
