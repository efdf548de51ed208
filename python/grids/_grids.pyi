# The extension's signatures, for type checkers and editors (the package's __init__ wraps
# it with annotations and documentation of its own).
import os
from typing import List, Optional, Protocol, Tuple, Union

import numpy
import numpy.typing

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

from ._errors import GridError as GridError

class Cancelled(Exception): ...

class _CancelToken(Protocol):
    def is_set(self) -> bool: ...

def size(path: _Path) -> Optional[Tuple[int, int]]: ...
def identify(path: _Path, *, content_type: Optional[str] = ...) -> Tuple[str, int, int]: ...
def read(path: _Path, *, size: Optional[int] = ..., content_type: Optional[str] = ...,
         cancel: Optional[_CancelToken] = ..., confined: bool = ...,
         timeout: Optional[float] = ...) -> numpy.typing.NDArray[numpy.uint8]: ...
def png(path: _Path, *, size: Optional[int] = ..., content_type: Optional[str] = ...,
        cancel: Optional[_CancelToken] = ..., confined: bool = ..., timeout: Optional[float] = ...) -> bytes: ...
# Every format as (code, name), in the order identify asks them.
_formats: List[Tuple[str, str]]
# The archive index's one call a file: (format, columns, rows, png, reason, companions,
# companions that could not be opened now, the geo fields as JSON text when drawn), with
# nothing of the file parsed in this process when confined.
def _describe(path: _Path, *, size: Optional[int], confined: bool,
              timeout: Optional[float] = ...) -> Tuple[Optional[str], Optional[int], Optional[int],
                                                         Optional[bytes], Optional[str], List[str], List[str],
                                                         Optional[str]]: ...
# Why this process cannot place grids with PROJ; "" when it can.
def _placing_problem() -> str: ...
# The geo fields of the grid's preview as JSON text, as gridinfo --geo --json writes them.
def _info(path: _Path, *, content_type: Optional[str] = ..., cancel: Optional[_CancelToken] = ...,
          confined: bool = ..., timeout: Optional[float] = ...) -> str: ...
