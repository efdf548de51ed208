"""The archive indexer's work done with GDAL's Python bindings: what a portal would write
today. Run on the Dask workers in place of grids.index.describe."""

from osgeo import gdal

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")  # no .aux.xml written beside the archive
gdal.SetErrorHandler("CPLQuietErrorHandler")  # its warnings on every clamped nodata value, on every thread


def describe(path, size, confined, timeout=None):
    try:
        dataset = gdal.Open(path)
    except RuntimeError as error:
        return {"format": None, "columns": None, "rows": None, "reason": str(error)}, None
    columns, rows = dataset.RasterXSize, dataset.RasterYSize
    record = {"format": dataset.GetDriver().ShortName, "columns": columns, "rows": rows, "reason": None}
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
        record["reason"] = str(error)
        return record, None
    finally:
        gdal.Unlink(name)
    return record, png
