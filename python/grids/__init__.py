"""GIS raster grids: sizes, previews and thumbnails.

Reads ESRI ASCII and binary float grids, band rasters (BIL, BIP, BSQ) with their .hdr,
ENVI rasters, SRTM height tiles, Surfer grids (text, binary 6 and 7), USGS DEM, PGM,
ESRI E00 grids and GeoTIFF, as the command-line tools gridinfo and grid2png do::

    >>> import grids
    >>> grids.size("dem.asc")
    (500, 400)
    >>> image = grids.read("dem.asc", size=256)   # 2-D numpy array of uint8
    >>> open("dem.png", "wb").write(grids.png("dem.asc", size=256))
    >>> grids.info("dem.asc")["wgs84_bounds"]              # where it lies, if it says
    [-121.89, 45.26, -121.50, 45.48]

Paths may be str, bytes, os.PathLike objects or file:// URIs. The interpreter's lock is
released while a file is read, so that threads read files in parallel. FORMATS names every
format by a short code that never changes ("esri-ascii") and by the name identify gives.

``python3 -m grids.index`` indexes whole archives on a Dask cluster.
"""

from __future__ import annotations

import json
import math
import os
from typing import Any, Dict, List, NamedTuple, Optional, Protocol, Tuple, TypedDict, Union

import numpy
import numpy.typing

from . import _grids
from ._errors import GridError
from ._grids import Cancelled

__all__ = ["size", "identify", "read", "png", "info", "Identity", "GridInfo", "FORMATS", "GridError", "Cancelled",
           "__version__"]
__version__: str = _grids.__version__

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

Cancelled.__doc__ = "The read was cancelled through its cancel token."

#: Every format the readers take: its code (stable, for programs) and its name (for people),
#: in the order identify asks them.
FORMATS: Dict[str, str] = dict(_grids._formats)
_CODES = {name: code for code, name in FORMATS.items()}


class CancelToken(Protocol):
    """Anything with is_set(), such as a threading.Event."""

    def is_set(self) -> bool: ...


class Identity(NamedTuple):
    """What a grid is: the reader that takes it, and its size in cells."""

    format: str
    columns: int
    rows: int

    @property
    def code(self) -> str:
        """The format's code, as FORMATS gives it."""
        return _CODES[self.format]


def size(path: Path) -> Optional[Tuple[int, int]]:
    """The grid's (columns, rows) as the importer reports them (what gridinfo prints), or
    None for a file that is no grid whose size the importer reports (E00 exports among them).

    Raises FileNotFoundError, PermissionError, IsADirectoryError and the like for a path
    that is no regular file that can be opened.
    """
    return _grids.size(path)


def identify(path: Path, *, content_type: Optional[str] = None) -> Identity:
    """The reader that draws the grid (read() asks the same readers in the same order) and
    its size, E00 grids included. content_type is that of read().

    Raises GridError, saying why, for a file that no reader recognises; OSError for a path
    that cannot be opened; ValueError for a malformed file:// URI or an unknown content_type.
    """
    return Identity(*_grids.identify(path, content_type=content_type))


def read(path: Path, *, size: Optional[int] = None, content_type: Optional[str] = None,
         cancel: Optional[CancelToken] = None, confined: bool = False,
         timeout: Optional[float] = None) -> numpy.typing.NDArray[numpy.uint8]:
    """The grid drawn as a 2-D numpy array of uint8 (rows x columns, first row on top).

    Without size, the preview: no side above 2500 cells (SRTM tiles keep their sizes).
    With size, the thumbnail that fits size x size, as grid2png --size draws it.
    content_type, a MIME type or a uniform type identifier of a grid (those grid2png
    --content-type takes), is otherwise taken from the file's name (it decides whether the
    file may be read by the classic PGM reader). cancel is polled as the
    readers go (a threading.Event set from another thread stops the read). With confined,
    the file is parsed in a child process that opens nothing (it is handed the grid and its
    header) and makes only the system calls that reading needs, as grid2png and the
    desktops' thumbnailers do: for files that come from anyone; cancel is then polled while
    its answer is awaited, and the child is killed. timeout, in seconds, gives the read up
    by the clock: a confined read always has one (by default 5 s for a thumbnail, 30 s for
    a preview); a read in this process has none unless given.

    Raises GridError (an OSError, with the path as filename) for a file that is no grid
    that can be read, Cancelled when cancel was set, TimeoutError past timeout, and OSError
    (FileNotFoundError, IsADirectoryError...) for a path that cannot be opened; ValueError
    for a malformed file:// URI, an unknown content_type, a size below 1 or a timeout that
    is not above 0; TypeError for arguments of another type. Never returns None.
    """
    return _grids.read(path, size=size, content_type=content_type, cancel=cancel, confined=confined,
                       timeout=timeout)


def png(path: Path, *, size: Optional[int] = None, content_type: Optional[str] = None,
        cancel: Optional[CancelToken] = None, confined: bool = False, timeout: Optional[float] = None) -> bytes:
    """The grid drawn as the 8-bit grayscale PNG that grid2png writes, as bytes.

    The arguments and exceptions are those of read().
    """
    return _grids.png(path, size=size, content_type=content_type, cancel=cancel, confined=confined,
                      timeout=timeout)


class GridInfo(TypedDict):
    """What info() tells of a grid: the fields of gridinfo --geo --json, None where the grid
    says nothing."""

    columns: int
    rows: int
    geotransform: Optional[List[float]]  # GDAL's order: x0, dx, rx, y0, ry, dy
    transform: Any  # affine.Affine (dx, rx, x0, ry, dy, y0) with that package, else that tuple; or None
    registration: Optional[str]  # "area" or "point"
    bounds: Optional[List[float]]  # min x, min y, max x, max y in the grid's CRS
    cell_size: Optional[List[float]]
    crs_wkt: Optional[str]  # WKT 2
    crs_name: Optional[str]
    epsg: Optional[int]
    wgs84_bounds: Optional[List[float]]  # west, south, east, north (west > east across the antimeridian)
    value_range: Optional[List[float]]  # the smallest and largest value the preview keeps
    nodata: Optional[float]
    units: Optional[str]
    georeference_source: Optional[str]
    crs_source: Optional[str]
    georeference_problem: Optional[str]


def _with_transform(fields: Dict[str, Any]) -> GridInfo:
    """The fields as info() gives them: nodata a float (NaN included), transform added."""
    if fields.get("nodata") == "nan":
        fields["nodata"] = math.nan
    transform = None
    if fields.get("geotransform") is not None:
        x0, dx, rx, y0, ry, dy = fields["geotransform"]
        transform = (dx, rx, x0, ry, dy, y0)
        try:
            import affine
        except ImportError:
            pass
        else:
            transform = affine.Affine(*transform)
    fields["transform"] = transform
    return fields  # type: ignore[return-value]


def info(path: Path, *, content_type: Optional[str] = None, cancel: Optional[CancelToken] = None,
         confined: bool = False, timeout: Optional[float] = None) -> GridInfo:
    """Where the grid lies and what its values span, as gridinfo --geo --json reports them
    (a dict, GridInfo): its geotransform in GDAL's order and transform in affine's (an
    affine.Affine where that package is installed, as rasterio gives it), registration,
    bounds, cell size, CRS (crs_wkt in WKT 2, crs_name, epsg), wgs84_bounds (west, south,
    east, north), value_range of the preview's cells with data, nodata and units. A grid
    that states no CRS has no wgs84_bounds: nothing is guessed from its numbers;
    georeference_problem says why a position or CRS the file gave could not be used.

    The file is read as read() reads its preview, and the arguments and exceptions are
    read()'s; with confined, only the facts the confined reader returns are worked on here.
    """
    return _with_transform(json.loads(_grids._info(path, content_type=content_type, cancel=cancel,
                                                   confined=confined, timeout=timeout)))
