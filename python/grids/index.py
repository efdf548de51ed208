"""Index whole archives of grids on a Dask cluster: sizes, formats and thumbnails.

    python3 -m grids.index ROOT... --out DIR [--size 256] [--scheduler ADDRESS]
                                            [--workers N] [--confined] [--timeout SECONDS]

Walks the trees (regular files only; links are not followed), hands the files to the
workers of a dask.distributed cluster in tasks of many files each, and writes one JSON
line a file to DIR/index.jsonl, with each grid's thumbnail under DIR/thumbnails/. The
workers read the files, so they must see them under the same paths; only this process
writes DIR.

A run can be stopped at any time and run again: a file whose line is written and whose
size and modification time have not changed is not read again, and every other file is.
A task whose worker dies is retried by Dask; a file whose reading ends its worker again
is recorded as failed, and the run goes on. A file whose reading ran out of time
(--timeout) is recorded with "again": true and read again by the next run.
"""

from __future__ import annotations

import argparse
import collections
import dataclasses
import errno
import hashlib
import json
import logging
import os
import resource
import stat
import sys
import time
from typing import Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple

import grids

INDEX_NAME = "index.jsonl"
THUMBNAILS = "thumbnails"
# Files a task: enough that a million files make a few thousand tasks, few enough that a
# lost worker costs seconds and the progress moves.
FILES_PER_TASK = 64
# Tasks kept waiting for each worker thread beyond the one it runs: the walk's list is
# handed out as the cluster takes it, never all at once.
TASKS_AHEAD = 3


@dataclasses.dataclass(frozen=True)
class File:
    path: str
    bytes: int
    mtime_ns: int


def _why(error: BaseException, path: str) -> str:
    """An exception as the one line of an index record, without the path the record holds."""
    if isinstance(error, OSError) and error.strerror:
        return f"cannot open: {error.strerror}"
    text = str(error)
    prefix = f"{path}: "
    return text[len(prefix):] if text.startswith(prefix) else text


def describe(path: str, size: int, confined: bool, timeout: Optional[float] = None) -> Tuple[dict, Optional[bytes]]:
    """What the index records of one file, and its thumbnail's PNG (None when not drawn).

    Runs on the workers: the format and size as grids.identify gives them, and the
    thumbnail as grids.png draws it, or why there is none (the decode's reason, the closer
    one). With `confined`, the worker parses nothing: one confined decoder identifies the
    file and draws it. Never raises for what a file holds: every failure is a reason.
    """
    record: dict = {"format": None, "columns": None, "rows": None, "reason": None}
    try:
        found, columns, rows, png, reason, _ = grids._grids._describe(path, size=size, confined=confined,
                                                                      timeout=timeout)
    except OSError as error:
        record["reason"] = _why(error, path)
        # A reading given up at its time limit says nothing of the file: done again next run.
        if isinstance(error, TimeoutError):
            record["again"] = True
        return record, None
    record.update(format=found, columns=columns, rows=rows, reason=reason)
    return record, png


Describe = Callable[[str, int, bool, Optional[float]], Tuple[dict, Optional[bytes]]]


def describe_files(files: Sequence[File], size: int, confined: bool, timeout: Optional[float] = None,
                   how: Describe = describe) -> List[Tuple[File, dict, Optional[bytes]]]:
    """One task: every file of `files` described. Runs on a worker."""
    return [(file, *how(file.path, size, confined, timeout)) for file in files]


def walk(roots: Iterable[str]) -> Iterator[File]:
    """The regular files under `roots`, links not followed, in a stable order. Folders that
    cannot be listed are said on standard error and passed over."""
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
                print(f"grids.index: cannot list {_shown(folder)}: {error.strerror}", file=sys.stderr)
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

    def is_current(self, file: File) -> bool:
        record = self.records.get(file.path)
        return (record is not None and record["bytes"] == file.bytes and record["mtime_ns"] == file.mtime_ns
                and not record.get("again"))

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

    def add(self, file: File, record: dict, png: Optional[bytes]) -> dict:
        """Writes the thumbnail, then the file's line in one write: a stop between them
        leaves the file to be done again, never a line without its thumbnail."""
        full = {"path": file.path, "bytes": file.bytes, "mtime_ns": file.mtime_ns, **record, "thumbnail": None}
        if png is not None:
            name = thumbnail_name(file.path)
            _write_whole(os.path.join(self.folder, name), png)
            full["thumbnail"] = name
        if self._out is None:
            self._out = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        line = _line(full)
        if os.write(self._out, line) != len(line):
            raise OSError(f"{self.path}: a line was written short")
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


@dataclasses.dataclass
class Summary:
    unchanged: int = 0
    gone: int = 0
    done: int = 0
    seconds: float = 0.0  # from the cluster ready to the last line
    worker_peak_kb: int = 0  # the largest peak resident memory of a worker process
    by_format: collections.Counter = dataclasses.field(default_factory=collections.Counter)

    def count(self, record: dict) -> None:
        self.done += 1
        if record["thumbnail"] is not None:
            self.by_format[record["format"] or "drawn, format unknown"] += 1
        elif record.get("failed"):
            self.by_format["failed"] += 1
        elif record["format"] is not None:
            self.by_format[f"{record['format']}, not drawn"] += 1
        else:
            self.by_format["not grids"] += 1

    def lines(self) -> List[str]:
        rate = self.done / self.seconds if self.seconds > 0 else 0.0
        head = f"{self.done} files indexed in {self.seconds:.1f} s ({rate:.0f} a second)"
        if self.unchanged:
            head += f"; {self.unchanged} unchanged since the last run"
        if self.gone:
            head += f"; {self.gone} gone from the trees, their lines removed"
        width = max((len(name) for name in self.by_format), default=0)
        return [head] + [f"  {name:<{width}}  {count:>9}" for name, count in self.by_format.most_common()]


def _peak_kb() -> int:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def _failed(error: BaseException) -> dict:
    """The record of a file whose task failed when it ran alone."""
    from distributed.scheduler import KilledWorker

    if isinstance(error, KilledWorker):
        reason = "its reading ended the worker process that read it, every time it was tried"
    else:
        reason = f"its reading failed: {type(error).__name__}: {error}"
    return {"format": None, "columns": None, "rows": None, "reason": reason, "failed": True}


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
                                        "silence_logs": logging.ERROR}}
    return SpecCluster(scheduler={"cls": Scheduler, "options": loopback},
                       workers={n: worker for n in range(workers)}, worker=worker, silence_logs=logging.ERROR)


def run(roots: Sequence[str], out: str, *, size: int = 256, scheduler: Optional[str] = None,
        workers: Optional[int] = None, confined: bool = False, timeout: Optional[float] = None,
        how: Describe = describe, files_per_task: int = FILES_PER_TASK, progress: Optional[bool] = None) -> Summary:
    """Indexes the files under `roots` into the folder `out`; see the module's help. `how`
    describes a file on a worker (a benchmark puts another reader in its place)."""
    import dask
    from distributed import Client, as_completed

    roots = [os.path.abspath(root) for root in roots]
    for root in roots:
        if not os.path.exists(root):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), root)
    os.makedirs(out, exist_ok=True)
    index = Index(out)
    summary = Summary()
    todo: List[File] = []
    present: Dict[str, File] = {}
    for file in walk(roots):
        present[file.path] = file
        if index.is_current(file):
            summary.unchanged += 1
        else:
            todo.append(file)
    # The lines of the trees' files that changed go, to be written again, and those of files
    # gone from the trees; the lines of other trees stay.
    summary.gone = sum(1 for path in index.records if _under(path, roots) and path not in present)
    index.keep_only(lambda record: not _under(record["path"], roots) or (
        record["path"] in present and index.is_current(present[record["path"]])))
    if not todo:
        return summary

    bar = _progress_bar(len(todo), progress)
    cluster = None
    # A task is tried again once after its worker dies; the second death is the file's.
    # Dask's workers return freed memory to the system at once by default
    # (MALLOC_TRIM_THRESHOLD_), which makes every image's buffers new pages, faulted in and
    # zeroed: twice the time of a decode. A decode's memory is bounded by its output; the
    # local workers keep the C library's own policy.
    settings = {"distributed.scheduler.allowed-failures": 1,
                "distributed.nanny.pre-spawn-environ": {"OMP_NUM_THREADS": 1, "MKL_NUM_THREADS": 1,
                                                        "OPENBLAS_NUM_THREADS": 1}}
    with dask.config.set(settings):
        if scheduler is None:
            cluster = local_cluster(workers or os.cpu_count() or 1)
        client = Client(scheduler or cluster, set_as_default=False)
    start = time.monotonic()
    try:
        threads = max(1, sum(client.nthreads().values()))
        waiting = collections.deque(todo[i:i + files_per_task] for i in range(0, len(todo), files_per_task))
        running = as_completed(loop=client.loop)
        batch_of: Dict[str, List[File]] = {}

        def submit(batch: List[File]) -> None:
            future = client.submit(describe_files, batch, size, confined, timeout, how, pure=False)
            batch_of[future.key] = batch
            running.add(future)

        for _ in range(min(len(waiting), threads * (1 + TASKS_AHEAD))):
            submit(waiting.popleft())
        for future in running:
            batch = batch_of.pop(future.key)
            try:
                results = future.result()
            except Exception as error:  # a worker that died, or a reader that raised
                if len(batch) > 1:
                    # One of them is the cause: each goes alone, to find which.
                    for file in batch:
                        submit([file])
                    results = []
                else:
                    results = [(batch[0], _failed(error), None)]
            for file, record, png in results:
                summary.count(index.add(file, record, png))
                bar.update(1)
            if waiting:
                submit(waiting.popleft())
            future.release()
        summary.seconds = time.monotonic() - start
        summary.worker_peak_kb = max(client.run(_peak_kb).values(), default=0)
    finally:
        bar.close()
        index.close()
        client.close()
        if cluster is not None:
            cluster.close()
    return summary


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m grids.index",
        description="Index the grids under each ROOT: one JSON line a file in DIR/index.jsonl "
                    "(path, bytes, mtime_ns, format, columns, rows, thumbnail, reason) and "
                    "thumbnails under DIR/thumbnails/. Run again to go on after a stop: "
                    "unchanged files are not read again.")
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
    arguments = parser.parse_args(argv)
    if arguments.scheduler and arguments.workers:
        parser.error("--workers sizes the local cluster; a --scheduler has its own workers")
    try:
        summary = run(arguments.roots, arguments.out, size=arguments.size, scheduler=arguments.scheduler,
                      workers=arguments.workers, confined=arguments.confined, timeout=arguments.timeout,
                      files_per_task=arguments.files_per_task)
    except KeyboardInterrupt:
        print("grids.index: stopped; run the same command again to go on", file=sys.stderr)
        return 130
    except OSError as error:
        print(f"grids.index: {_shown(error.filename or arguments.out)}: {_shown(error.strerror or error)}",
              file=sys.stderr)
        return 1
    print("\n".join(summary.lines()))
    return 0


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
