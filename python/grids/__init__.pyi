import os
from typing import NamedTuple, Optional, Protocol, Tuple, Union

import numpy
import numpy.typing

Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

class GridError(Exception): ...
class Cancelled(Exception): ...

class CancelToken(Protocol):
    def is_set(self) -> bool: ...

class Identity(NamedTuple):
    format: str
    columns: int
    rows: int

def size(path: Path) -> Optional[Tuple[int, int]]: ...
def identify(path: Path) -> Identity: ...
def read(path: Path, *, size: Optional[int] = ..., content_type: Optional[str] = ...,
         cancel: Optional[CancelToken] = ..., confined: bool = ...) -> numpy.typing.NDArray[numpy.uint8]: ...
def png(path: Path, *, size: Optional[int] = ..., content_type: Optional[str] = ...,
        cancel: Optional[CancelToken] = ..., confined: bool = ...) -> bytes: ...
