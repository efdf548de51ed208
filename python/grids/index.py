"""Index whole archives of grids on a Dask cluster: sizes, formats, places and thumbnails.

    python3 -m grids.index ROOT... --out DIR [--size 256] [--scheduler ADDRESS]
                                            [--workers N] [--confined] [--timeout SECONDS] [--stac]

Walks the trees (regular files only; links are not followed; a file under two roots once),
hands the files to the workers of a dask.distributed cluster in tasks of many files each,
and writes one JSON line a file to DIR/index.jsonl, with each grid's thumbnail under
DIR/thumbnails/; a line records where the grid lies as grids.info names it (GEO_FIELDS),
and with --stac the index is also a STAC catalogue (DIR/collection.json, grids.stac). The
workers read the files, so they must see them under the same paths and run the same
version of grids: before anything is recorded each worker shows that it does (and so does
every worker that joins later), or the run stops and names it. Only this process writes
DIR, and one run at a time (DIR/index.lock).

A line is kept across runs when it says what the file is: a grid (drawn, or refused with
a reason) or not a grid, for the same size, modification time, thumbnail size and version
of grids. A file whose reading met something of the moment (it could not be opened, its
reading ran out of time, its worker died, its task failed) has "again": true, and every
run reads it again. A task whose worker dies is not run again by Dask: its files are read
again, one a task, and a file whose own task ends its worker is recorded so.

Exit status: 0 when every file has its answer; 1 when some files (or folders that could
not be listed) are to be read again; 2 when the run could not be done (its arguments, the
output folder, another run, the cluster, a worker that cannot read the trees); 130 when
it was interrupted. A stopped run goes on where it stopped when it is run again.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import dataclasses
import errno
import fcntl
import hashlib
import itertools
import json
import logging
import os
import resource
import signal
import socket
import stat
import sys
import threading
import time
import uuid
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import grids
import grids.stac

INDEX_NAME = "index.jsonl"
LOCK_NAME = "index.lock"
THUMBNAILS = "thumbnails"
# Files a task: enough that a million files make a few thousand tasks, few enough that a
# lost worker costs seconds and the progress moves.
FILES_PER_TASK = 64
# Tasks kept waiting for each worker thread beyond the one it runs: the walk's list is
# handed out as the cluster takes it, never all at once.
TASKS_AHEAD = 3
# How long a run tries to reach a scheduler.
CONNECT_SECONDS = 10
# How long a run waits for the local cluster's first worker before it gives up.
LOCAL_WORKERS_SECONDS = 120
# How long a run waits for a cluster's first worker before it says it is waiting.
WORKERS_PATIENCE = 5.0
# Names of a few entries of each root folder that every worker must see.
ROOT_SAMPLE = 8

EXIT_DONE, EXIT_AGAIN, EXIT_FAILED, EXIT_STOPPED = 0, 1, 2, 130

# What a line says of its file. The first four belong to the file's content and are kept
# across runs; the others belong to the moment and are read again by the next run.
GRID, REFUSED, HEADER, NOT_A_GRID = "grid", "refused", "header", "not a grid"
CANNOT_OPEN, TIMED_OUT, WORKER_DIED, FAILED = "cannot open", "timed out", "worker died", "failed"
OF_THE_MOMENT = (CANNOT_OPEN, TIMED_OUT, WORKER_DIED, FAILED)


class RunError(Exception):
    """A run that cannot be done; the message is the one line that says why."""


@dataclasses.dataclass(frozen=True)
class File:
    path: str
    bytes: int
    mtime_ns: int


# Where a grid lies and what its values span, as grids.info names them (null for a file
# that was not drawn, and for what a grid does not say).
GEO_FIELDS = ("geotransform", "registration", "bounds", "cell_size", "crs_wkt", "crs_name", "epsg", "wgs84_bounds",
              "value_range", "nodata", "units", "georeference_source", "crs_source", "georeference_problem")


def _record(outcome: str, reason: Optional[str] = None, **fields) -> dict:
    record = {"outcome": outcome, "format": None, "code": None, "columns": None, "rows": None, "reason": reason,
              "companions": [], **{name: None for name in GEO_FIELDS}, **fields}
    if outcome in OF_THE_MOMENT:
        record["again"] = True
    return record


def _strip_path(text: str, path: str) -> str:
    prefix = f"{path}: "
    return text[len(prefix):] if text.startswith(prefix) else text


def _is_companion(path: str) -> bool:
    """Whether a file that is no grid is one the readers read beside a grid: a header, a
    .prj, a .wld, or the world file named after a grid beside it (.blw beside .bil)."""
    stem, extension = os.path.splitext(path)
    extension = extension.lower()
    if extension in (".hdr", ".prj", ".wld"):
        return True
    if len(extension) != 4 or extension[3] != "w":
        return False
    folder, name = os.path.split(stem)
    try:
        siblings = os.listdir(folder or ".")
    except OSError:
        return False
    for sibling in siblings:
        other_stem, other = os.path.splitext(sibling)
        if other_stem == name and len(other) >= 3 and (other[1] + other[-1]).lower() + "w" == extension[1:]:
            return True
    return False


def describe(path: str, size: int, confined: bool, timeout: Optional[float] = None) -> Tuple[dict, Optional[bytes]]:
    """What the index records of one file, and its thumbnail's PNG (None when not drawn).

    Runs on the workers: the format and size as grids.identify gives them, the thumbnail
    as grids.png draws it, or why there is none, where the grid lies (GEO_FIELDS, with the
    value range of the cells the thumbnail keeps) and the companion files beside it. With
    `confined`, the worker parses nothing: one confined decoder identifies the file, draws it
    and returns what it says of itself. Never raises for what a file holds: every failure is
    a reason.
    """
    try:
        found, columns, rows, png, reason, companions, unopened, geo = grids._grids._describe(
            path, size=size, confined=confined, timeout=timeout)
    except TimeoutError as error:
        return _record(TIMED_OUT, _strip_path(str(error), path)), None
    except grids.GridError as error:  # no regular file (any more)
        return _record(NOT_A_GRID, _strip_path(str(error), path)), None
    except OSError as error:
        return _record(CANNOT_OPEN, f"cannot open: {error.strerror or error}"), None
    if png is None and unopened:
        # Not drawn, with a header beside it that could not be opened now (its permissions,
        # say): no answer of the file's.
        return _record(CANNOT_OPEN, reason), None
    if png is not None:
        outcome = GRID
    elif found is not None:
        outcome = REFUSED
    elif _is_companion(path):
        outcome = HEADER  # read with the grid beside it
    else:
        outcome = NOT_A_GRID
    placed = {name: value for name, value in json.loads(geo).items() if name in GEO_FIELDS} if geo else {}
    record = _record(outcome, reason, format=found, code=_CODES.get(found), columns=columns, rows=rows,
                     companions=companions, **placed)
    if unopened:
        # Drawn, with a .prj or world file beside it that could not be opened now: where it
        # lies is of the moment, and the next run reads it again.
        record["again"] = True
    return record, png


_CODES = {name: code for code, name in grids.FORMATS.items()}

Describe = Callable[[str, int, bool, Optional[float]], Tuple[dict, Optional[bytes]]]


@dataclasses.dataclass(frozen=True)
class RootView:
    """What a worker must see of a root to read the files under it: a folder and a few of
    its entries, or a file of the same size and modification time."""

    path: str
    folder: bool
    entries: Tuple[str, ...] = ()
    bytes: int = 0
    mtime_ns: int = 0

    @classmethod
    def of(cls, path: str) -> "RootView":
        status = os.stat(path)
        if not stat.S_ISDIR(status.st_mode):
            return cls(path, False, bytes=status.st_size, mtime_ns=status.st_mtime_ns)
        with os.scandir(path) as entries:
            names = sorted(entry.name for entry in entries)
        return cls(path, True, entries=tuple(names[:ROOT_SAMPLE]))

    def why_unseen(self) -> Optional[str]:
        """None when this process sees the root as the client did; else why not."""
        try:
            status = os.stat(self.path)
        except OSError as error:
            return f"{_shown(self.path)}: {error.strerror}"
        if stat.S_ISDIR(status.st_mode) != self.folder:
            return f"{_shown(self.path)} is {'no' if self.folder else 'a'} folder there"
        if not self.folder:
            if (status.st_size, status.st_mtime_ns) != (self.bytes, self.mtime_ns):
                return f"{_shown(self.path)} is another file there"
            return None
        for name in self.entries:
            if not os.path.lexists(os.path.join(self.path, name)):
                return f"{_shown(self.path)} holds no {_shown(name)} there"
        return None


@dataclasses.dataclass(frozen=True)
class Expected:
    """What every worker must have: this version of grids, PROJ's database, the roots as the
    client sees them."""

    version: str
    roots: Tuple[RootView, ...]

    def why_not(self) -> Optional[str]:
        if grids.__version__ != self.version:
            return f"it runs grids {grids.__version__}, this run {self.version}"
        # Without PROJ's database every grid would be recorded as placed nowhere.
        placing = grids._grids._placing_problem()
        if placing:
            return f"it cannot place grids: {placing}"
        for root in self.roots:
            why = root.why_unseen()
            if why is not None:
                return f"it cannot see the files: {why}"
        return None


class WorkerCannotServe(Exception):
    """A task ran on a worker that cannot read the run's files as the client sees them."""


# Per worker process: the answer of Expected.why_not, once a run.
_checked: Dict[Expected, Optional[str]] = {}


def _worker_name() -> str:
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):
        return socket.gethostname()


@contextlib.contextmanager
def _running_mark(marker: str) -> Iterator[bool]:
    """Whether the task may run: False when an earlier run of it began and never ended, so
    that its worker died in it (Dask hands such a task to another worker). The mark is a
    Dask lock of the scheduler's, held while the task runs, let go when it ends or when its
    next run has seen it: one call to the scheduler that waits, made through the worker's
    own connections (a Lock object would start a client in every worker)."""
    from distributed import get_worker
    from distributed.utils import sync

    worker = get_worker()

    async def release() -> None:
        # A scheduler gone meanwhile (the run stopped) has nothing left to let go of.
        with contextlib.suppress(Exception):
            await worker.scheduler.lock_release(name=marker, id=marker)

    def let_go() -> None:  # not waited for
        worker.loop.add_callback(release)

    first = sync(worker.loop, worker.scheduler.lock_acquire, name=marker, id=marker, timeout=0)
    try:
        yield first
    finally:
        let_go()


def describe_files(files: Sequence[File], size: int, confined: bool, timeout: Optional[float], how: Describe,
                   expected: Expected, marker: str) -> Optional[List[Tuple[File, dict, Optional[bytes]]]]:
    """One task: every file of `files` described; None when an earlier run of the task
    ended its worker. Runs on a worker, which first shows it can serve the run."""
    if expected not in _checked:
        _checked[expected] = expected.why_not()
    if _checked[expected] is not None:
        raise WorkerCannotServe(f"the worker {_worker_name()} cannot take part: {_checked[expected]}")
    with _running_mark(marker) as first:
        if not first:
            return None
        return [(file, *how(file.path, size, confined, timeout)) for file in files]


def walk(roots: Iterable[str], unlisted: Optional[List[str]] = None) -> Iterator[File]:
    """The regular files under `roots` (of which none lies under another), links not
    followed, in a stable order. Folders that cannot be listed are added to `unlisted`."""
    for root in roots:
        stack = [os.path.abspath(root)]
        while stack:
            folder = stack.pop()
            try:
                with os.scandir(folder) as entries:
                    found = sorted(entries, key=lambda entry: entry.name)
            except NotADirectoryError:
                # A root that is a file.
                status = os.lstat(folder)
                if stat.S_ISREG(status.st_mode):
                    yield File(folder, status.st_size, status.st_mtime_ns)
                continue
            except OSError as error:
                if unlisted is not None:
                    unlisted.append(folder)
                print(f"grids.index: cannot list the folder {_shown(folder)}: {error.strerror}; "
                      "its lines stay as they were", file=sys.stderr)
                continue
            folders = []
            for entry in found:
                try:
                    if entry.is_dir(follow_symlinks=False):
                        folders.append(entry.path)
                    elif entry.is_file(follow_symlinks=False):
                        status = entry.stat(follow_symlinks=False)
                        yield File(entry.path, status.st_size, status.st_mtime_ns)
                except OSError:
                    continue  # gone since it was listed
            stack.extend(reversed(folders))


def thumbnail_name(path: str) -> str:
    """Where a file's thumbnail goes under the output folder: named by a hash of its path,
    in 256 folders, so that no folder grows to millions."""
    digest = hashlib.sha1(os.fsencode(path)).hexdigest()
    return os.path.join(THUMBNAILS, digest[:2], digest + ".png")


def _write_whole(path: str, data: bytes) -> None:
    """Writes `data` to a temporary file beside `path` and renames it into place."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    temporary = f"{path}.{os.getpid()}.part"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)


class Lock:
    """DIR/index.lock, held by one run at a time: an advisory lock the system lets go when
    its process ends, so the lock of a run that died is taken over. The file names the run
    that holds it."""

    def __init__(self, folder: str):
        self.path = os.path.join(folder, LOCK_NAME)
        self._descriptor: Optional[int] = None

    def __enter__(self) -> "Lock":
        self.acquire()
        return self

    def __exit__(self, *_exception) -> None:
        self.release()

    def acquire(self) -> None:
        """Takes the lock, or raises RunError naming the run that holds it."""
        descriptor = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            holder = os.pread(descriptor, 4096, 0).decode("utf-8", "replace").strip() or "another run"
            os.close(descriptor)
            raise RunError(f"{_shown(os.path.dirname(self.path))} is being indexed by {_shown(holder)}; "
                           "wait for it to end, or stop it") from None
        except OSError:
            os.close(descriptor)
            raise
        started = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime())
        os.ftruncate(descriptor, 0)
        os.pwrite(descriptor, f"the run of process {os.getpid()} on {socket.gethostname()} since {started}\n"
                  .encode(), 0)
        self._descriptor = descriptor

    def release(self) -> None:
        if self._descriptor is not None:
            os.ftruncate(self._descriptor, 0)
            os.close(self._descriptor)  # lets the lock go
            self._descriptor = None


class Index:
    """DIR/index.jsonl: a line a file, appended whole, each file's line once."""

    def __init__(self, folder: str):
        self.folder = folder
        self.path = os.path.join(folder, INDEX_NAME)
        self.records: Dict[str, dict] = {}
        self.dropped = 0  # lines not kept: torn, unreadable, or a file's earlier line
        self._load()
        self._out: Optional[int] = None

    def _load(self) -> None:
        try:
            with open(self.path, "rb") as index:
                lines = index.read().split(b"\n")
        except FileNotFoundError:
            return
        # The part after the last newline is a line cut short by a stop (or nothing).
        self.dropped += lines.pop() != b""
        for line in lines:
            try:
                record = json.loads(line)
                path, _, _ = record["path"], record["bytes"], record["mtime_ns"]
            except (ValueError, KeyError, TypeError):
                self.dropped += 1
                continue
            self.dropped += path in self.records
            self.records[path] = record

    def is_current(self, file: File, size: int) -> bool:
        """Whether the file's line says what this run would: the same file, an answer of its
        content, drawn by this version of grids at this size."""
        record = self.records.get(file.path)
        if record is None or record.get("again") or record.get("outcome") in OF_THE_MOMENT:
            return False
        if (record["bytes"], record["mtime_ns"]) != (file.bytes, file.mtime_ns):
            return False
        if record.get("version") != grids.__version__ or any(name not in record for name in GEO_FIELDS):
            return False
        # The size changes what a reader draws, not whether a file is one.
        return record.get("outcome") in (NOT_A_GRID, HEADER) or record.get("size") == size

    def keep_only(self, keep: Callable[[dict], bool]) -> None:
        """Forgets the records `keep` refuses and rewrites the file if any line goes: it is
        replaced whole, so a stop in the middle leaves the old one."""
        before = len(self.records)
        self.records = {path: record for path, record in self.records.items() if keep(record)}
        if before == len(self.records) and self.dropped == 0:
            return
        data = b"".join(_line(record) for record in self.records.values())
        temporary = self.path + ".part"
        with open(temporary, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, self.path)
        self.dropped = 0

    def tidy(self) -> int:
        """Removes what a stopped run left (temporary .part files) and the thumbnails no line
        names; returns how many files went."""
        removed = 0
        named = {record["thumbnail"] for record in self.records.values() if record.get("thumbnail")}
        leftover = self.path + ".part"
        if os.path.exists(leftover):
            os.remove(leftover)
            removed += 1
        top = os.path.join(self.folder, THUMBNAILS)
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                if name.endswith(".part") or os.path.relpath(path, self.folder) not in named:
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(path)
                        removed += 1
        return removed

    def add(self, file: File, record: dict, png: Optional[bytes], size: int) -> dict:
        """Writes the thumbnail, then the file's line in one write: a stop between them
        leaves the file to be done again, never a line without its thumbnail."""
        full = {"path": file.path, "bytes": file.bytes, "mtime_ns": file.mtime_ns, **record, "thumbnail": None,
                "size": size, "version": grids.__version__}
        name = thumbnail_name(file.path)
        if png is not None:
            _write_whole(os.path.join(self.folder, name), png)
            full["thumbnail"] = name
        else:
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.folder, name))  # an earlier run's drawing
        if self._out is None:
            self._out = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        line = _line(full)
        if os.write(self._out, line) != len(line):
            raise OSError(errno.EIO, "a line was written short", self.path)
        self.records[file.path] = full
        return full

    def close(self) -> None:
        if self._out is not None:
            os.fsync(self._out)
            os.close(self._out)
            self._out = None


def _line(record: dict) -> bytes:
    # ASCII only: a name that is no UTF-8 keeps its bytes as escapes that load back.
    return (json.dumps(record, separators=(",", ":")) + "\n").encode("ascii")


def _under(path: str, roots: Sequence[str]) -> bool:
    return any(path == root or path.startswith(root.rstrip("/") + "/") for root in roots)


def _distinct_roots(roots: Sequence[str]) -> List[str]:
    """The roots as absolute paths, without those that lie under another one."""
    absolute = sorted({os.path.abspath(root) for root in roots})
    return [root for root in absolute if not any(other != root and _under(root, [other]) for other in absolute)]


@dataclasses.dataclass
class Summary:
    unchanged: int = 0
    gone: int = 0
    done: int = 0
    tidied: int = 0  # leftovers of stopped runs, thumbnails no line names
    seconds: float = 0.0  # from the cluster ready to the last line
    worker_peak_kb: int = 0  # the largest peak resident memory of a worker process
    items: Optional[int] = None  # the STAC catalogue's Items, when one was written
    unlisted: List[str] = dataclasses.field(default_factory=list)  # folders that could not be listed
    by_format: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    again: collections.Counter = dataclasses.field(default_factory=collections.Counter)

    def count(self, record: dict) -> None:
        self.done += 1
        outcome = record["outcome"]
        if outcome == GRID:
            self.by_format[record["format"] or "drawn, format unknown"] += 1
        elif outcome == REFUSED:
            self.by_format[f"{record['format']}, not drawn"] += 1
        elif outcome == HEADER:
            self.by_format["companion files"] += 1
        elif outcome == NOT_A_GRID:
            self.by_format["not grids"] += 1
        else:
            self.again[outcome] += 1

    @property
    def status(self) -> int:
        return EXIT_AGAIN if self.again or self.unlisted else EXIT_DONE

    def lines(self) -> List[str]:
        rate = self.done / self.seconds if self.seconds > 0 else 0.0
        head = f"{self.done} files indexed in {self.seconds:.1f} s ({rate:.0f} a second)"
        if self.unchanged:
            head += f"; {self.unchanged} unchanged since the last run"
        if self.gone:
            head += f"; {self.gone} gone from the trees, their lines removed"
        rows = list(self.by_format.most_common())
        rows += [(f"to read again: {outcome}", count) for outcome, count in self.again.most_common()]
        if self.unlisted:
            rows.append(("folders not listed", len(self.unlisted)))
        width = max((len(name) for name, _ in rows), default=0)
        lines = [head] + [f"  {name:<{width}}  {count:>9}" for name, count in rows]
        if self.items is not None:
            lines.append(f"STAC catalogue: {grids.stac.COLLECTION_NAME} and {self.items} items")
        if self.status == EXIT_AGAIN:
            lines.append("Some files could not be read this time: run the same command again to read them.")
        return lines


def _peak_kb() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


class _NoBar:
    def update(self, _count: int) -> None:
        pass

    def close(self) -> None:
        pass


def _progress_bar(total: int, shown: Optional[bool]):
    """Files done, files a second and the time left, on a terminal; nothing otherwise."""
    if shown is None:
        shown = sys.stderr.isatty()
    if not shown:
        return _NoBar()
    from tqdm import tqdm

    return tqdm(total=total, unit=" files", file=sys.stderr, smoothing=0.05, dynamic_ncols=True)


def local_cluster(workers: int):
    """A cluster of `workers` processes of one thread on this machine, listening on the
    loopback interface only, with no dashboard: nothing of the archive is shown to the
    network."""
    from distributed import Nanny, Scheduler, SpecCluster
    from distributed.system import MEMORY_LIMIT

    loopback = {"host": "127.0.0.1", "dashboard": False, "dashboard_address": "127.0.0.1:0"}
    worker = {"cls": Nanny, "options": {**loopback, "nthreads": 1, "memory_limit": MEMORY_LIMIT // workers,
                                        "silence_logs": logging.ERROR, "preload": ["grids.index"]}}
    return SpecCluster(scheduler={"cls": Scheduler, "options": loopback},
                       workers={n: worker for n in range(workers)}, worker=worker, silence_logs=logging.ERROR)


def dask_setup(_worker) -> None:
    """Run by each worker of the local cluster as it starts (its preload): the terminal's
    Ctrl-C reaches every process of the foreground group, and a worker that took it would
    print a traceback. The run's own process takes it, in one line, and ends the workers."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


@contextlib.contextmanager
def _ctrl_c_ignored():
    """A second Ctrl-C does not cut the cluster's shutdown short."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    taken = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, taken)


def _connect(scheduler: Optional[str], workers: Optional[int]):
    """The client (and the local cluster, or None): a running scheduler's, or one of
    `workers` processes here."""
    import dask
    from distributed import Client

    # Dask's workers return freed memory to the system at once by default
    # (MALLOC_TRIM_THRESHOLD_), which makes every image's buffers new pages, faulted in and
    # zeroed: twice the time of a decode. A decode's memory is bounded by its output; the
    # local workers keep the C library's own policy. The workers' own notes (a preload
    # loaded, a stale folder purged) are no business of the run's: only their errors show.
    settings = {"distributed.nanny.pre-spawn-environ": {"OMP_NUM_THREADS": 1, "MKL_NUM_THREADS": 1,
                                                        "OPENBLAS_NUM_THREADS": 1,
                                                        "DASK_LOGGING__DISTRIBUTED": "error"}}
    if scheduler is not None:
        try:
            return Client(scheduler, set_as_default=False, timeout=CONNECT_SECONDS), None
        except OSError as error:
            raise RunError(f"cannot reach the scheduler at {_shown(scheduler)}: {error}") from None
    with dask.config.set(settings):
        cluster = local_cluster(workers or os.cpu_count() or 1)
        return Client(cluster, set_as_default=False), cluster


def _wait_for_workers(client, scheduler: Optional[str]) -> None:
    """Returns once the cluster has a worker. A running scheduler's may come later: the run
    says it waits for one; the local cluster's that do not start end the run."""
    if scheduler is None:
        try:
            client.wait_for_workers(1, timeout=LOCAL_WORKERS_SECONDS)
        except (TimeoutError, OSError):
            raise RunError(f"the local cluster's workers did not start within {LOCAL_WORKERS_SECONDS} s") from None
        return
    try:
        client.wait_for_workers(1, timeout=WORKERS_PATIENCE)
    except (TimeoutError, OSError):
        print(f"grids.index: the scheduler at {_shown(scheduler)} has no workers; waiting for the first "
              f"(dask worker {_shown(scheduler)} starts one)", file=sys.stderr)
        client.wait_for_workers(1)


def _preflight(client, expected: Expected) -> None:
    """Every worker runs this version of grids and sees the roots, or RunError names one
    that does not."""
    versions = client.get_versions(packages=["grids"])["workers"]
    for address, info in sorted(versions.items()):
        version = info.get("packages", {}).get("grids")
        if version is None:
            raise RunError(f"the worker {address} cannot take part: it cannot import the module grids "
                           "(install python3-grids there)")
        if version != expected.version:
            raise RunError(f"the worker {address} cannot take part: it runs grids {version}, "
                           f"this run {expected.version}")
    for address, why in sorted(client.run(expected.why_not, on_error="return").items()):
        if isinstance(why, BaseException):
            raise RunError(f"the worker {address} cannot take part: {type(why).__name__}: {why}")
        if why is not None:
            raise RunError(f"the worker {address} cannot take part: {why}")


def _erred_on(client, key: str) -> str:
    """The worker a task failed on, as the scheduler knows it; "a worker" when it cannot tell."""
    def ask(dask_scheduler, key=key):
        task = dask_scheduler.tasks.get(key)
        return sorted(task.erred_on) if task is not None else []

    try:
        places = client.run_on_scheduler(ask)
    except Exception:  # an older scheduler: the message still names the fault
        places = []
    return f"the worker {places[0]}" if places else "a worker"


def run(roots: Sequence[str], out: str, *, size: int = 256, scheduler: Optional[str] = None,
        workers: Optional[int] = None, confined: bool = False, timeout: Optional[float] = None,
        how: Describe = describe, files_per_task: int = FILES_PER_TASK, progress: Optional[bool] = None,
        stac: bool = False) -> Summary:
    """Indexes the files under `roots` into the folder `out`; see the module's help. `how`
    describes a file on a worker (a benchmark puts another reader in its place). With `stac`,
    the index is also written as a STAC catalogue (grids.stac). Raises RunError when the run
    cannot be done."""
    roots = _distinct_roots(roots)
    for root in roots:
        if not os.path.lexists(root):
            raise RunError(f"{_shown(root)}: no such file or folder to index")
    if os.path.lexists(out) and not os.path.isdir(out):
        raise RunError(f"{_shown(out)}: not a folder; --out names the index's folder")
    lock = Lock(out)
    try:
        os.makedirs(out, exist_ok=True)
        lock.acquire()
    except OSError as error:
        raise RunError(f"cannot write the index in {_shown(out)}: {error.strerror}") from None
    try:
        index = Index(out)
        fresh: set = set()
        try:
            summary = _run_locked(index, roots, size, scheduler, workers, confined, timeout, how, files_per_task,
                                  progress, fresh)
        finally:
            # What a stopped run recorded is in the catalogue too.
            if stac:
                items = grids.stac.write_catalogue(out, index.records.values(), fresh)
        if stac:
            summary.items = items
        return summary
    finally:
        lock.release()


def _run_locked(index, roots, size, scheduler, workers, confined, timeout, how, files_per_task, progress,
                fresh) -> Summary:
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    summary = Summary()
    todo: List[File] = []
    present: Dict[str, File] = {}
    for file in walk(roots, summary.unlisted):
        present[file.path] = file
        if index.is_current(file, size):
            summary.unchanged += 1
        else:
            todo.append(file)

    # A line stays if it is of another tree, or its file is unchanged, or it lies under a
    # folder that could not be listed now (nothing is known of it this time).
    def stays(record: dict) -> bool:
        path = record["path"]
        if not _under(path, roots) or _under(path, summary.unlisted):
            return True
        return path in present and index.is_current(present[path], size)

    summary.gone = sum(1 for path in index.records if _under(path, roots) and not _under(path, summary.unlisted)
                       and path not in present)
    index.keep_only(stays)
    summary.tidied = index.tidy()
    if not todo:
        return summary

    expected = Expected(grids.__version__, tuple(RootView.of(root) for root in roots))
    client, cluster = _connect(scheduler, workers)
    bar = _progress_bar(len(todo), progress)
    run_id = uuid.uuid4().hex
    try:
        _wait_for_workers(client, scheduler)
        _preflight(client, expected)
        start = time.monotonic()
        threads = max(1, sum(client.nthreads().values()))
        waiting = collections.deque(todo[i:i + files_per_task] for i in range(0, len(todo), files_per_task))
        running = as_completed(loop=client.loop)
        batch_of: Dict[str, List[File]] = {}

        tasks = itertools.count()

        def submit(batch: List[File]) -> None:
            # The name of the task's mark that it ran: of this run and this task alone.
            marker = f"grids-index-{run_id}-{next(tasks)}"
            future = client.submit(describe_files, batch, size, confined, timeout, how, expected, marker, pure=False)
            batch_of[future.key] = batch
            running.add(future)

        for _ in range(min(len(waiting), threads * (1 + TASKS_AHEAD))):
            submit(waiting.popleft())
        for future in running:
            batch = batch_of.pop(future.key)
            try:
                results = future.result()
            except WorkerCannotServe as error:
                raise RunError(str(error)) from None
            except ImportError as error:
                raise RunError(f"{_erred_on(client, future.key)} cannot take part: it cannot import what a "
                               f"task needs: {error}") from None
            except KilledWorker:
                results = None
            except Exception as error:  # a reader that raised
                results = [(file, _record(FAILED, f"its reading failed: {type(error).__name__}: {error}"), None)
                           for file in batch] if len(batch) == 1 else None
            if results is None:
                # Its worker died. One of them is the cause: each goes alone, to find which.
                if len(batch) > 1:
                    for file in batch:
                        submit([file])
                    results = []
                else:
                    results = [(batch[0], _record(WORKER_DIED, "its reading ended the worker process that read it"),
                                None)]
            for file, record, png in results:
                summary.count(index.add(file, record, png, size))
                fresh.add(file.path)
                bar.update(1)
            if waiting:
                submit(waiting.popleft())
            future.release()
        summary.seconds = time.monotonic() - start
        summary.worker_peak_kb = max(client.run(_peak_kb).values(), default=0)
    finally:
        bar.close()
        index.close()
        with _ctrl_c_ignored():
            client.close()
            if cluster is not None:
                cluster.close()
    return summary


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m grids.index",
        description="Index the grids under each ROOT: one JSON line a file in DIR/index.jsonl "
                    "(path, bytes, mtime_ns, outcome, format, code, columns, rows, thumbnail, reason, "
                    "companions, size, version, and where the grid lies as grids.info gives it: "
                    + ", ".join(GEO_FIELDS) + ") and thumbnails under DIR/thumbnails/. Run again to go on "
                    "after a stop: files whose line says what they are are not read again.",
        epilog="exit status: 0 every file has its answer; 1 some files (or folders) could not be read "
               "this time: run again; 2 the run could not be done (arguments, output folder, another run, "
               "the cluster, a worker that cannot read the trees); 130 interrupted.")
    parser.add_argument("roots", nargs="+", metavar="ROOT", help="a folder (or file) to index")
    parser.add_argument("--out", required=True, metavar="DIR", help="the index's folder")
    parser.add_argument("--size", type=_positive, default=256, help="thumbnails fit SIZE x SIZE (default 256)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a running Dask scheduler (tcp://host:8786); by default a local cluster")
    parser.add_argument("--workers", type=_positive, metavar="N",
                        help="worker processes of the local cluster (default: one a processor)")
    parser.add_argument("--files-per-task", type=_positive, default=FILES_PER_TASK, metavar="N",
                        help=f"files a Dask task reads (default {FILES_PER_TASK})")
    parser.add_argument("--confined", action="store_true",
                        help="parse each file in a confined child process, as grid2png does: "
                             "the workers themselves parse nothing")
    parser.add_argument("--timeout", type=_seconds, metavar="SECONDS",
                        help="give a file's reading up after SECONDS (default 5)")
    parser.add_argument("--stac", action="store_true",
                        help="also write the index as a STAC catalogue: DIR/collection.json and an item for each "
                             "grid under DIR/items/ (STAC 1.0.0 with the projection extension 1.1.0)")
    arguments = parser.parse_args(argv)
    if arguments.scheduler and arguments.workers:
        parser.error("--workers sizes the local cluster; a --scheduler has its own workers")
    try:
        summary = run(arguments.roots, arguments.out, size=arguments.size, scheduler=arguments.scheduler,
                      workers=arguments.workers, confined=arguments.confined, timeout=arguments.timeout,
                      files_per_task=arguments.files_per_task, stac=arguments.stac)
    except KeyboardInterrupt:
        print("grids.index: stopped; run the same command again to go on", file=sys.stderr)
        return EXIT_STOPPED
    except RunError as error:
        print(f"grids.index: {error}", file=sys.stderr)
        return EXIT_FAILED
    except OSError as error:  # writing the index
        print(f"grids.index: {_shown(error.filename or arguments.out)}: {_shown(error.strerror or error)}",
              file=sys.stderr)
        return EXIT_FAILED
    print("\n".join(summary.lines()))
    return summary.status


def _shown(text: object) -> str:
    """A name or a reason as one line, as the other tools show them: control characters, and
    the bytes of a name that are no UTF-8, as \\xHH; a backslash as \\\\."""
    shown = []
    for character in os.fsdecode(text) if isinstance(text, bytes) else str(text):
        code = ord(character)
        if character == "\\":
            shown.append("\\\\")
        elif code < 0x20 or 0x7F <= code <= 0x9F:
            shown.append(f"\\x{code:02x}")
        elif 0xDC80 <= code <= 0xDCFF:  # a byte that is no UTF-8, as os.fsdecode keeps it
            shown.append(f"\\x{code - 0xDC00:02x}")
        else:
            shown.append(character)
    return "".join(shown)


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = 0.0
    if not 0 < value < 86400:
        raise argparse.ArgumentTypeError(f"a number of seconds above 0, not '{text}'")
    return value


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"a whole number of at least 1, not '{text}'")
    return value


if __name__ == "__main__":
    sys.exit(main())
