"""The archive indexer's work done with GDAL's Python bindings: what a portal would write
today. Run on the Dask workers in place of grids.index.describe."""

from osgeo import gdal

from grids import index

gdal.UseExceptions()
gdal.SetConfigOption("GDAL_PAM_ENABLED", "NO")  # no .aux.xml written beside the archive
gdal.SetErrorHandler("CPLQuietErrorHandler")  # its warnings on every clamped nodata value, on every thread


def describe(path, size, confined, timeout=None):
    try:
        dataset = gdal.Open(path)
    except RuntimeError as error:
        return index._record(index.NOT_A_GRID, str(error)), None
    columns, rows = dataset.RasterXSize, dataset.RasterYSize
    record = index._record(index.GRID, format=dataset.GetDriver().ShortName, columns=columns, rows=rows)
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
