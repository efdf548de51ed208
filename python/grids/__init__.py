"""GIS raster grids: sizes, previews and thumbnails.

Reads ESRI ASCII and binary float grids, band rasters (BIL, BIP, BSQ) with their .hdr,
ENVI rasters, SRTM height tiles, Surfer grids (text, binary 6 and 7), USGS DEM, PGM and
ESRI E00 grids, as the command-line tools gridinfo and grid2png do::

    >>> import grids
    >>> grids.size("dem.asc")
    (500, 400)
    >>> image = grids.read("dem.asc", size=256)   # 2-D numpy array of uint8
    >>> open("dem.png", "wb").write(grids.png("dem.asc", size=256))

Paths may be str, bytes, os.PathLike objects or file:// URIs. The interpreter's lock is
released while a file is read, so that threads read files in parallel.

``python3 -m grids.index`` indexes whole archives on a Dask cluster.
"""

from __future__ import annotations

import os
from typing import NamedTuple, Optional, Protocol, Tuple, Union

import numpy

from . import _grids
from ._grids import Cancelled, GridError

__all__ = ["size", "identify", "read", "png", "Identity", "GridError", "Cancelled", "__version__"]
__version__: str = _grids.__version__

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

GridError.__doc__ = ("The file is no grid that can be read. The message is one line: the path, "
                     "the reader that came closest and what stopped it.")
Cancelled.__doc__ = "The read was cancelled through its cancel token."


class CancelToken(Protocol):
    """Anything with is_set(), such as a threading.Event."""

    def is_set(self) -> bool: ...


class Identity(NamedTuple):
    """What a grid is: the reader that took it, and its size in cells."""

    format: str
    columns: int
    rows: int


def size(path: Path) -> Optional[Tuple[int, int]]:
    """The grid's (columns, rows) as the importer reports them (what gridinfo prints), or
    None for a file that is no grid whose size the importer reports (E00 exports among them).

    Raises FileNotFoundError, PermissionError, IsADirectoryError and the like for a path
    that is no regular file that can be opened.
    """
    return _grids.size(path)


def identify(path: Path) -> Identity:
    """The reader that takes the grid and its size, E00 grids included.

    Raises GridError, saying why, for a file that no reader recognises, and OSError for a
    path that cannot be opened.
    """
    return Identity(*_grids.identify(path))


def read(path: Path, *, size: Optional[int] = None, content_type: Optional[str] = None,
         cancel: Optional[CancelToken] = None, confined: bool = False,
         timeout: Optional[float] = None) -> numpy.ndarray:
    """The grid drawn as a 2-D numpy array of uint8 (rows x columns, first row on top).

    Without size, the preview: no side above 2500 cells (SRTM tiles keep their sizes).
    With size, the thumbnail that fits size x size, as grid2png --size draws it.
    content_type, a MIME type or a uniform type identifier, is otherwise taken from the
    file's name (it decides whether the file may be read as a PGM). cancel is polled as the
    readers go (a threading.Event set from another thread stops the read). With confined,
    the file is parsed in a child process that opens nothing (it is handed the grid and its
    header) and makes only the system calls that reading needs, as grid2png and the
    desktops' thumbnailers do: for files that come from anyone; cancel is then polled while
    its answer is awaited, and the child is killed. timeout, in seconds, gives the read up
    by the clock: a confined read always has one (by default 5 s for a thumbnail, 30 s for
    a preview); a read in this process has none unless given.

    Raises GridError for a file that is no grid that can be read, Cancelled when cancel was
    set, TimeoutError past timeout, and OSError (FileNotFoundError, IsADirectoryError...)
    for a path that cannot be opened. Never returns None.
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
