"""grids from Python: what the tools give, the same errors as exceptions, cancellation."""

import json
import os
import pathlib
import resource
import subprocess
import sys
import threading

import numpy
import png as pypng
import pytest

import grids
import hostile
from conftest import BIN, SOURCE, run_python, sample_files

SAMPLES = sample_files()


def grid2png(path, *options):
    """grid2png's PNG bytes for `path`, or its one-line reason."""
    done = subprocess.run([str(BIN / "grid2png"), *options, str(path), "-"], capture_output=True)
    if done.returncode == 0:
        return done.stdout, None
    return None, done.stderr.decode().strip()


def pixels_of(png_bytes):
    width, height, rows, info = pypng.Reader(bytes=png_bytes).read()
    assert info["greyscale"] and info["bitdepth"] == 8
    return numpy.array([list(row) for row in rows], dtype=numpy.uint8).reshape(height, width)


@pytest.mark.parametrize("path", SAMPLES, ids=lambda p: p.name)
def test_the_same_as_the_tools(path):
    for options, size in (((), None), (("--size", "128"), 128), (("--size", "16"), 16)):
        expected, reason = grid2png(path, *options)
        if expected is None:
            with pytest.raises(grids.GridError) as raised:
                grids.read(path, size=size)
            # grid2png says "grid2png: PATH: REASON"; the exception "PATH: REASON".
            assert reason == f"grid2png: {raised.value}"
            continue
        assert grids.png(path, size=size) == expected
        image = grids.read(path, size=size)
        assert image.dtype == numpy.uint8 and image.ndim == 2
        assert numpy.array_equal(image, pixels_of(expected))
        assert numpy.array_equal(grids.read(path, size=size, confined=True), image)

    answer = json.loads(subprocess.run([str(BIN / "gridinfo"), "--json", str(path)],
                                       capture_output=True, check=False).stdout)
    if answer["recognized"]:
        assert grids.size(path) == (answer["kMDItemPixelWidth"], answer["kMDItemPixelHeight"])
        assert grids.identify(path)[1:] == grids.size(path)
    else:
        assert grids.size(path) is None


def test_e00_grids_are_identified_though_the_importer_reports_no_size():
    path = SOURCE / "examples" / "lakes.e00"
    assert grids.size(path) is None
    assert grids.identify(path) == grids.Identity("E00 grid", 120, 90)


@pytest.fixture
def grid(tmp_path):
    path = tmp_path / "a b.asc"
    path.write_text("ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3\n4 5 6\n")
    return path


def test_every_way_to_name_a_path(grid):
    expected = grids.read(str(grid))
    for name in (grid, os.fsencode(grid), "file://" + str(grid).replace(" ", "%20"),
                 "file://localhost" + str(grid).replace(" ", "%20")):
        assert numpy.array_equal(grids.read(name), expected), name
        assert grids.size(name) == (3, 2)


def test_errors_say_what_happened(tmp_path, grid):
    fifo = tmp_path / "pipe.asc"
    os.mkfifo(fifo)
    (tmp_path / "empty.asc").write_bytes(b"")
    (tmp_path / "text.txt").write_text("hello\n")
    cases = [
        (tmp_path / "missing.asc", FileNotFoundError, "No such file"),
        (tmp_path, IsADirectoryError, "Is a directory"),
        (fifo, grids.GridError, "not a regular file"),
        (tmp_path / "empty.asc", grids.GridError, "not a grid: the file is empty"),
        (tmp_path / "text.txt", grids.GridError, "not a grid: no reader recognises its content"),
        ("file://elsewhere/x.asc", ValueError, "not a file path or file:// URI"),
        (str(grid) + "\0x", ValueError, "null byte"),
    ]
    for path, error, words in cases:
        for call in (grids.read, grids.png, grids.size, grids.identify):
            if call is grids.size and error is grids.GridError and "not a grid" in words:
                assert call(path) is None
                continue
            with pytest.raises(error, match=words):
                call(path)
    for size in (0, -1, 2**31, 2**70):
        with pytest.raises(ValueError, match="size"):
            grids.read(grid, size=size)
    for size in (2.5, "64", True):
        with pytest.raises(TypeError, match="size"):
            grids.read(grid, size=size)


def test_a_damaged_grid_names_its_reader(tmp_path):
    path = tmp_path / "short.asc"
    path.write_text("ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 3 4\n")
    with pytest.raises(grids.GridError, match=f"^{path}: ESRI ASCII grid: "):
        grids.read(path)
    assert grids.size(path) == (4, 3)


def test_identify_names_what_read_draws(tmp_path):
    shade = (SOURCE / "examples" / "shade.pgm").read_bytes()
    extra = {
        "byte.pnm": shade,  # gray Netpbm under another name: the reader beyond the classic ones
        "words.pnm": (SOURCE / "tests" / "fixtures" / "sixteen-bit.pgm").read_bytes(),
        "comma.asc": b"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 0,5\n1,5 2,5\n",
        "comma-cells.asc": b"ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -1\n1,5 2\n",
        "comma-landlab.asc": b"NROWS 1\nNCOLS 2\n1,5 2,5\n",
    }
    for name, data in extra.items():
        (tmp_path / name).write_bytes(data)
    for path in [*SAMPLES, *(tmp_path / name for name in extra)]:
        try:
            identity = grids.identify(path)
        except grids.GridError:
            identity = None
        try:
            drawn = grids.read(path, size=64)
        except grids.GridError:
            drawn = None
        assert (identity is None) == (drawn is None), (path, identity)
    assert grids.identify(tmp_path / "byte.pnm").code == "pgm-netpbm"
    assert numpy.array_equal(grids.read(tmp_path / "byte.pnm"), grids.read(SOURCE / "examples" / "shade.pgm"))
    with pytest.raises(grids.GridError, match="decimal comma"):
        grids.identify(tmp_path / "comma-landlab.asc")
    # A float grid is named by the reader that draws it, not the band raster's probe that
    # the importer asks first.
    assert grids.identify(SOURCE / "examples" / "valley.flt").format == "ESRI float grid"


def test_formats_have_codes():
    assert len(set(grids.FORMATS)) == len(set(grids.FORMATS.values())) == len(grids.FORMATS)
    assert grids.FORMATS["esri-ascii"] == "ESRI ASCII grid"
    identity = grids.identify(SOURCE / "examples" / "hills.asc")
    assert identity.code == "esri-ascii" and grids.FORMATS[identity.code] == identity.format
    assert {grids.identify(path).code for path in SAMPLES if path.suffix == ".e00"} == {"e00-grid"}


def test_content_types_are_checked_as_grid2png_checks_them(grid):
    for call in (grids.read, grids.png, grids.identify):
        for accepted in ("public.data", "application/x-esri-ascii-grid", "image/x-portable-graymap"):
            call(grid, content_type=accepted)
        with pytest.raises(ValueError, match="text/plain"):
            call(grid, content_type="text/plain")
        with pytest.raises(TypeError, match="content_type"):
            call(grid, content_type=5)
    refused = subprocess.run([str(BIN / "grid2png"), "--content-type", "text/plain", str(grid), "-"],
                             capture_output=True, text=True)
    assert refused.returncode == 2 and "text/plain" in refused.stderr


def test_a_grid_error_is_an_os_error_with_the_file_name(tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("hello\n")
    for call in (grids.read, grids.identify):
        with pytest.raises(OSError) as raised:
            call(path)
        assert isinstance(raised.value, grids.GridError)
        assert raised.value.filename == path
        assert str(raised.value) == f"{path}: not a grid: no reader recognises its content"


def test_the_same_pixels_give_the_same_bytes_in_any_process():
    # One process draws many other grids of every size first; another draws only these.
    # The PNG bytes must agree, whatever each process encoded before.
    targets = [str(p) for p in SAMPLES if p.suffix in (".asc", ".flt", ".grd", ".dem")]
    code = (
        "import hashlib, sys, grids\n"
        "history = sys.argv[1] == 'busy'\n"
        "for path in sys.argv[2:]:\n"
        "    if history:\n"
        "        for other in sys.argv[2:]:\n"
        "            for size in (7, 300, None):\n"
        "                grids.png(other, size=size)\n"
        "    for size in (16, 256):\n"
        "        print(hashlib.sha256(grids.png(path, size=size)).hexdigest())\n")
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(map(str, grids.__path__)) + "/..")
    answers = [subprocess.run([sys.executable, "-c", code, history, *targets], capture_output=True, text=True,
                              check=True, env=environment).stdout for history in ("busy", "fresh")]
    assert answers[0] == answers[1] and answers[0].count("\n") == 2 * len(targets)


def test_pgm_only_as_its_content_type(tmp_path):
    path = tmp_path / "shade.data"
    path.write_bytes((SOURCE / "examples" / "shade.pgm").read_bytes())
    as_pgm = grids.read(path, content_type="image/x-portable-graymap")
    assert as_pgm.shape == (120, 160)
    assert numpy.array_equal(as_pgm, grids.read(SOURCE / "examples" / "shade.pgm"))


class Token:
    """Answers no to the first `yes_from - 1` polls."""

    def __init__(self, yes_from):
        self.asked = 0
        self.yes_from = yes_from

    def is_set(self):
        self.asked += 1
        return self.asked >= self.yes_from


@pytest.fixture
def large_grid(tmp_path):
    # 3000 x 3000 floats: the readers poll the host many times on the way through.
    path = tmp_path / "large.flt"
    numpy.arange(9_000_000, dtype="<f4").tofile(path)
    (tmp_path / "large.hdr").write_text("ncols 3000\nnrows 3000\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                        "nodata_value -9999\nbyteorder LSBFIRST\n")
    return path


def test_cancelled_where_the_readers_poll(large_grid):
    never = Token(10**9)
    grids.read(large_grid, cancel=never)
    assert never.asked > 2
    for yes_from in (1, 2, never.asked // 2):
        token = Token(yes_from)
        with pytest.raises(grids.Cancelled):
            grids.read(large_grid, cancel=token)
        assert token.asked <= yes_from + 1
    event = threading.Event()
    event.set()
    for confined in (False, True):
        with pytest.raises(grids.Cancelled):
            grids.png(large_grid, cancel=event, confined=confined)


def test_a_confined_read_is_killed_when_cancelled(large_grid):
    # The 3000 x 3000 grid takes the decoder longer than the first poll.
    token = Token(2)
    with pytest.raises(grids.Cancelled):
        grids.read(large_grid, cancel=token, confined=True)
    assert token.asked >= 2
    assert grids.read(large_grid, cancel=Token(10**9), confined=True).shape == (1500, 1500)


def test_a_cancel_token_that_raises(large_grid):
    class Broken:
        def is_set(self):
            raise RuntimeError("token broke")

    with pytest.raises(RuntimeError, match="token broke"):
        grids.read(large_grid, cancel=Broken())
    with pytest.raises(AttributeError):
        grids.read(large_grid, cancel=object())


def bytes_read_here():
    """What this thread has read so far, from files and pipes alike (the kernel's count; a
    process's own count takes in the children it reaped)."""
    for line in pathlib.Path("/proc/thread-self/io").read_text().splitlines():
        if line.startswith("rchar:"):
            return int(line.split()[1])
    raise AssertionError("no rchar in /proc/self/io")


def test_a_confined_read_parses_nothing_here(large_grid):
    # Here the file is only opened and handed on: what this process reads is the decoder's
    # answer, a few kilobytes, where a read here takes megabytes of the 36 MB grid.
    for call in (lambda confined: grids.read(large_grid, size=64, confined=confined),
                 lambda confined: grids._grids._describe(large_grid, size=64, confined=confined)):
        before = bytes_read_here()
        call(True)
        assert bytes_read_here() - before < 64 * 1024
        before = bytes_read_here()
        call(False)
        assert bytes_read_here() - before > 1024 * 1024
    found, columns, rows, png, reason, companions, unopened, geo = grids._grids._describe(large_grid, size=64,
                                                                                         confined=True)
    assert (found, columns, rows, reason) == (*grids.identify(large_grid), None)
    assert png == grids.png(large_grid, size=64)
    assert companions == [str(large_grid.with_suffix(".hdr"))] and unopened == []
    assert json.loads(geo)["columns"] == columns


def test_time_limits(large_grid):
    for confined in (False, True):
        with pytest.raises(TimeoutError, match=r"large.flt: stopped: the reading took longer than its time limit of "
                                               r"0.001 s"):
            grids.read(large_grid, confined=confined, timeout=0.001)
        for seconds in (60, 60.0, numpy.float32(60)):
            assert grids.read(large_grid, size=64, confined=confined, timeout=seconds).shape == (64, 64)
    for wrong, error in ((0, ValueError), (-1, ValueError), (float("nan"), ValueError), (10**6, ValueError),
                         ("5", TypeError), (True, TypeError), (1j, TypeError), (10**400, OverflowError)):
        with pytest.raises(error):
            grids.read(large_grid, timeout=wrong)


def test_a_hostile_decoder_that_hangs_ends_at_its_deadline(hostile_package):
    grid = SOURCE / "examples" / "hills.asc"
    done = run_python(hostile_package, "hang", f"""
import time, grids
for timeout in (0.5, None):
    start = time.monotonic()
    try:
        grids.read({str(grid)!r}, size=64, confined=True, timeout=timeout)
    except TimeoutError as error:
        print(int(time.monotonic() - start), error)
""")
    assert done.stdout.splitlines() == [
        f"0 {grid}: stopped: the reading took longer than its time limit of 0.5 s",
        f"5 {grid}: stopped: the reading took longer than its time limit of 5 s"], done.stderr
    # What the decoder makes of its standard error reaches Python as one escaped line.
    done = run_python(hostile_package, "escape", f"""
import grids
try:
    grids.read({str(grid)!r}, confined=True)
except grids.GridError as error:
    print(error)
""")
    assert done.stdout == f"{grid}: \\x1b]0;owned\\x07\\x1b[2J{'x' * 498}\n", done.stderr


def test_a_tag_bomb_is_identified_in_a_few_megabytes(tmp_path):
    # A TIFF directory of 40 unknown tags of 64 MiB each, all at one place of a sparse file:
    # what libtiff would hold 2.5 GB to read. Identified here, in the caller's process.
    bomb = hostile.write_tag_bomb(tmp_path / "tags.bil")
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    assert tuple(grids.identify(bomb)) == ("GeoTIFF", 10, 10)
    assert grids.size(bomb) == (10, 10)
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 64 * 1024  # kilobytes


def test_threads_read_at_once():
    paths = [p for p in SAMPLES if p.suffix in (".asc", ".grd", ".hgt", ".dem", ".bil", ".flt")]
    expected = {p: grids.png(p, size=64) for p in paths}
    results = {}

    def work(offset):
        for i in range(len(paths)):
            path = paths[(i + offset) % len(paths)]
            results[(offset, path)] = grids.png(path, size=64)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(results[(n, p)] == expected[p] for n in range(4) for p in paths)


def test_signatures_and_documentation():
    import inspect

    read = inspect.signature(grids.read)
    assert [p.name for p in read.parameters.values() if p.kind is p.KEYWORD_ONLY] == [
        "size", "content_type", "cancel", "confined", "timeout"]
    assert "thumbnail" in grids.read.__doc__
    assert "uint8" in str(read.return_annotation)
    # The extension's own signatures, which it cannot carry itself.
    stubs = pathlib.Path(grids.__file__).parent / "_grids.pyi"
    assert "def read(" in stubs.read_text()
    assert (pathlib.Path(grids.__file__).parent / "py.typed").exists()
