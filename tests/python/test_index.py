"""The archive indexer on a local Dask cluster of two worker processes: every file once,
thumbnails as grid2png draws them, stops resumed, dead workers survived."""

import json
import os
import shutil
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

import numpy
import pytest

import grids
import killers
import watched
from conftest import SOURCE, run_python, sample_files
from grids import index


def lines_of(out):
    return [json.loads(line) for line in (out / "index.jsonl").read_text().splitlines()]


def by_path(out):
    records = lines_of(out)
    paths = [record["path"] for record in records]
    assert len(paths) == len(set(paths)), "a file has two lines"
    return {record["path"]: record for record in records}


@pytest.fixture
def archive(tmp_path):
    """Every example and fixture in nested folders, with other files and links beside them."""
    root = tmp_path / "archive"
    stems = {}  # a grid and its header in one folder
    for path in sample_files():
        n = stems.setdefault(path.name.split(".")[0], len(stems))
        folder = root / f"set{n % 3}" / ("deep" if n % 2 else "")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, folder / path.name)
    (root / "README.txt").write_text("survey notes\n")
    (root / "set0" / "link.asc").symlink_to(SOURCE / "examples" / "coast.asc")
    (root / "set1" / "loop").symlink_to(root)
    return root


def regular_files(root):
    return sorted(str(p) for p in root.rglob("*") if p.is_file() and not p.is_symlink())


def test_every_file_once_with_what_the_library_says(archive, tmp_path):
    out = tmp_path / "index"
    summary = index.run([archive], out, size=64, workers=2, files_per_task=5, progress=False)
    records = by_path(out)
    assert sorted(records) == regular_files(archive)
    assert summary.done == len(records) and summary.unchanged == 0
    for path, record in records.items():
        assert record["bytes"] == os.stat(path).st_size
        assert record["mtime_ns"] == os.stat(path).st_mtime_ns
        assert (record["size"], record["version"]) == (64, grids.__version__)
        assert "again" not in record
        try:
            drawn = grids.png(path, size=64)
        except grids.GridError as error:
            assert record["thumbnail"] is None
            assert record["reason"] and str(error).endswith(record["reason"])
            assert record["outcome"] == ("header" if path.lower().endswith((".hdr", ".prj", ".wld", ".blw")) else
                                         "refused" if record["format"] else "not a grid")
            continue
        assert (out / record["thumbnail"]).read_bytes() == drawn
        assert record["reason"] is None and record["outcome"] == "grid"
        identity = grids.identify(path)
        assert (record["format"], record["columns"], record["rows"]) == tuple(identity)
        assert record["code"] == identity.code
        # Where it lies, as grids.info says (the value range is that of the thumbnail's cells).
        info = grids.info(path)
        for name in index.GEO_FIELDS:
            if name not in ("value_range", "nodata"):
                assert record[name] == info[name], (path, name)
        assert record["nodata"] == ("nan" if info["nodata"] != info["nodata"] else info["nodata"])
    # A grid names the companion it was read with; the header is no "not a grid".
    for path, record in records.items():
        for companion in record["companions"]:
            assert os.path.dirname(companion) == os.path.dirname(path) and records[companion]["outcome"] == "header"
        header = path[:-4] + ".hdr"
        if record["outcome"] == "grid" and path.endswith((".flt", ".bil")) and os.path.exists(header):
            assert header in record["companions"]
    assert any(record["companions"] for record in records.values())
    assert summary.by_format["companion files"] == sum(path.lower().endswith((".hdr", ".prj", ".wld", ".blw"))
                                                       for path in records)
    assert sum(summary.by_format.values()) == summary.done and not summary.again and summary.status == 0


def test_a_second_run_redoes_only_what_changed(archive, tmp_path):
    out = tmp_path / "index"
    index.run([archive], out, workers=2, progress=False)
    first = by_path(out)
    changed = next(archive.rglob("coast.asc"))
    changed.write_text(changed.read_text().replace("ncols", "NCOLS"))
    removed = next(archive.rglob("hills.asc"))
    removed.unlink()
    (archive / "new.txt").write_text("new\n")
    summary = index.run([archive], out, workers=2, progress=False)
    second = by_path(out)
    assert sorted(second) == regular_files(archive)
    assert summary.done == 2 and summary.gone == 1 and summary.unchanged == len(second) - 2
    assert second[str(changed)]["mtime_ns"] == changed.stat().st_mtime_ns
    for path in set(second) - {str(changed), str(archive / "new.txt")}:
        assert second[path] == first[path]


def test_lines_of_other_trees_stay(archive, tmp_path):
    out = tmp_path / "index"
    index.run([archive / "set0"], out, workers=1, progress=False)
    index.run([archive / "set1"], out, workers=1, progress=False)
    assert sorted(by_path(out)) == regular_files(archive / "set0") + regular_files(archive / "set1")


def test_a_torn_last_line_is_redone(archive, tmp_path):
    out = tmp_path / "index"
    index.run([archive], out, workers=1, progress=False)
    text = (out / "index.jsonl").read_bytes()
    cut = text.rstrip(b"\n").rfind(b"\n") + 40
    (out / "index.jsonl").write_bytes(text[:cut])
    summary = index.run([archive], out, workers=1, progress=False)
    assert summary.done == 1
    assert sorted(by_path(out)) == regular_files(archive)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGKILL])
def test_a_stopped_run_goes_on_where_it_stopped(tmp_path, stop):
    root = tmp_path / "many"
    for n in range(400):
        (root / f"f{n // 100}").mkdir(parents=True, exist_ok=True)
        shutil.copy(SOURCE / "examples" / ("hills.asc" if n % 2 else "crater7.grd"), root / f"f{n // 100}" / f"g{n}.asc")
    out = tmp_path / "index"
    command = [sys.executable, "-m", "grids.index", str(root), "--out", str(out), "--workers", "2",
               "--files-per-task", "2"]
    run = subprocess.Popen(command, start_new_session=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        written = (out / "index.jsonl").read_bytes().count(b"\n") if (out / "index.jsonl").exists() else 0
        if written >= 40:
            break
        time.sleep(0.01)
    os.killpg(run.pid, stop)
    _, said = run.communicate(timeout=120)
    if stop == signal.SIGINT:
        # Ctrl-C reaches the run and its workers alike: one line, and the status of a stop.
        assert (run.returncode, said) == (130, b"grids.index: stopped; run the same command again to go on\n")
    before = by_path(out) if (out / "index.jsonl").read_bytes().endswith(b"\n") else {
        r["path"]: r for r in lines_of(out)[:-1]}
    assert 0 < len(before) < 400, "the run was not stopped half way"

    again = subprocess.run(command, capture_output=True, text=True, timeout=300, check=True)
    after = by_path(out)
    assert len(after) == 400
    # What was indexed before the stop was not read again.
    assert again.stdout.startswith(f"{400 - len(before)} files indexed")
    assert f"{len(before)} unchanged" in again.stdout
    for path, record in before.items():
        assert after[path] == record


@pytest.fixture
def scheduler(monkeypatch, tmp_path):
    """A running cluster of two workers, as `--scheduler` reaches one: Dask's own defaults
    for retries, which the run does not set."""
    monkeypatch.setenv("GRIDS_TEST_MARKERS", str(tmp_path))
    cluster = index.local_cluster(2)
    yield cluster.scheduler_address
    cluster.close()


@pytest.mark.parametrize("where", ["local", "scheduler"])
def test_dead_workers(tmp_path, monkeypatch, where, request):
    monkeypatch.setenv("GRIDS_TEST_MARKERS", str(tmp_path))
    address = request.getfixturevalue("scheduler") if where == "scheduler" else None
    root = tmp_path / "tree"
    root.mkdir()
    for name in ("poison-1.asc", "flaky-1.asc", *(f"g{n}.asc" for n in range(20))):
        shutil.copy(SOURCE / "examples" / "hills.asc", root / name)
    out = tmp_path / "index"
    summary = index.run([root], out, workers=None if address else 2, scheduler=address, files_per_task=4,
                        how=killers.describe, progress=False)
    records = by_path(out)
    assert sorted(records) == regular_files(root)
    poison = records[str(root / "poison-1.asc")]
    assert poison["thumbnail"] is None and poison["outcome"] == "worker died" and poison["again"]
    assert "ended the worker" in poison["reason"]
    assert summary.again["worker died"] == 1 and summary.status == 1
    # Read once in its task of four and once alone, on any cluster: a task is never run
    # again by Dask after its worker died.
    assert (tmp_path / "poison-1.asc.runs").read_text().count("run") == 2
    # A worker that died once is no fault of its file: it was read again.
    assert records[str(root / "flaky-1.asc")]["thumbnail"] is not None
    assert all(records[str(root / f"g{n}.asc")]["thumbnail"] for n in range(20))


def start_worker(address, *wrapper, environment=None):
    """A `dask worker` process for the scheduler at `address`, started as on another machine
    (in `wrapper`, a command that runs it in another mount namespace, say)."""
    command = [*wrapper, sys.executable, "-m", "distributed.cli.dask_worker", address, "--nthreads", "1",
               "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"]
    return subprocess.Popen(command, env=environment or dict(os.environ), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def wait_for_workers(address, count):
    from distributed import Client

    with Client(address, timeout=30) as client:
        client.wait_for_workers(count, timeout=60)
        return set(client.scheduler_info()["workers"])


@pytest.mark.parametrize("fault", ["blind", "no module", "no PROJ database"])
def test_a_worker_that_cannot_serve_stops_the_run_with_its_name(archive, tmp_path, scheduler, fault):
    before = wait_for_workers(scheduler, 2)
    if fault == "blind":
        # Another machine's view: the archive's folder is there, empty.
        # A mount namespace of its own, whose mounts reach no other: root makes one; another
        # user, as the root of a user namespace.
        unshare = ("unshare", "--mount", "--propagation", "private")
        if os.geteuid() != 0:
            unshare += ("--map-root-user",)
        if subprocess.run((*unshare, "true"), capture_output=True).returncode != 0:
            pytest.skip("no private mount namespace can be made here (a chroot, or user namespaces are off)")
        wrapper = (*unshare, "sh", "-c", f"mount -t tmpfs none {archive} && exec \"$@\"", "worker")
        worker = start_worker(scheduler, *wrapper)
        why = f"it cannot see the files: {archive} holds no "
    elif fault == "no module":
        environment = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
        environment["PYTHONPATH"] = str(tmp_path / "nothing-here")
        worker = start_worker(scheduler, environment=environment)
        why = "it cannot import the module grids"
    else:
        # A worker whose PROJ finds no database would record every grid as placed nowhere.
        worker = start_worker(scheduler, environment=dict(os.environ, PROJ_DATA=str(tmp_path / "no-proj-data")))
        why = "it cannot place grids: PROJ finds no WGS 84 in its database"
    try:
        (stranger,) = wait_for_workers(scheduler, 3) - before
        out = tmp_path / "index"
        done = subprocess.run([sys.executable, "-m", "grids.index", str(archive), "--out", str(out), "--scheduler",
                               scheduler], capture_output=True, text=True, timeout=300)
        assert done.returncode == 2
        assert done.stderr.startswith(f"grids.index: the worker {stranger} cannot take part: {why}"), done.stderr
        assert done.stderr.count("\n") == 1
        assert not (out / "index.jsonl").exists() or not (out / "index.jsonl").read_text()
    finally:
        worker.kill()
        worker.wait()
    # Without it, the same command indexes the archive.
    wait_for_workers(scheduler, 2)
    again = subprocess.run([sys.executable, "-m", "grids.index", str(archive), "--out", str(out), "--scheduler",
                            scheduler], capture_output=True, text=True, timeout=300)
    assert again.returncode == 0, again.stderr
    assert sorted(by_path(out)) == regular_files(archive)


def test_a_scheduler_that_cannot_be_reached_is_named(tmp_path):
    done = subprocess.run([sys.executable, "-m", "grids.index", str(SOURCE / "examples"), "--out", str(tmp_path / "i"),
                           "--scheduler", "tcp://127.0.0.1:9"], capture_output=True, text=True, timeout=120)
    assert done.returncode == 2
    assert done.stderr.startswith("grids.index: cannot reach the scheduler at tcp://127.0.0.1:9: ")
    assert done.stderr.count("\n") == 1


def test_a_scheduler_without_workers_says_so_and_waits(tmp_path):
    from distributed import Scheduler, SpecCluster

    cluster = SpecCluster(scheduler={"cls": Scheduler, "options": {"host": "127.0.0.1", "dashboard": False}},
                          workers={})
    root = tmp_path / "tree"
    root.mkdir()
    shutil.copy(SOURCE / "examples" / "hills.asc", root)
    run = subprocess.Popen([sys.executable, "-m", "grids.index", str(root), "--out", str(tmp_path / "index"),
                            "--scheduler", cluster.scheduler_address], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    worker = None
    try:
        said = run.stderr.readline()
        assert said == (f"grids.index: the scheduler at {cluster.scheduler_address} has no workers; waiting for the "
                        f"first (dask worker {cluster.scheduler_address} starts one)\n")
        worker = start_worker(cluster.scheduler_address)
        out, _ = run.communicate(timeout=300)
        assert run.returncode == 0 and out.startswith("1 files indexed")
    finally:
        run.kill()
        if worker is not None:
            worker.kill()
            worker.wait()
        cluster.close()


def test_the_command_line(archive, tmp_path):
    out = tmp_path / "index"
    done = subprocess.run([sys.executable, "-m", "grids.index", str(archive), "--out", str(out), "--workers", "1",
                           "--size", "32"], capture_output=True, text=True, check=True)
    assert done.stderr == ""  # no progress bar when standard error is no terminal
    assert done.stdout.splitlines()[0].startswith(f"{len(regular_files(archive))} files indexed")
    assert "ESRI ASCII grid" in done.stdout
    for arguments, words in ((["--size", "0"], "at least 1"), ([], "--out"),
                             (["--scheduler", "tcp://x:1", "--workers", "2", "--out", "o"], "local cluster")):
        refused = subprocess.run([sys.executable, "-m", "grids.index", str(archive), *arguments],
                                 capture_output=True, text=True)
        assert refused.returncode == 2 and words in refused.stderr
    missing = subprocess.run([sys.executable, "-m", "grids.index", str(tmp_path / "nowhere"), "--out", str(out)],
                             capture_output=True, text=True)
    assert missing.returncode == 2 and missing.stderr == (
        f"grids.index: {tmp_path}/nowhere: no such file or folder to index\n")
    helped = subprocess.run([sys.executable, "-m", "grids.index", "--help"], capture_output=True, text=True)
    assert "exit status: 0 every file has its answer; 1 " in " ".join(helped.stdout.split())


@pytest.fixture
def open_folder():
    """A folder that a user without privileges can enter (pytest's own are the owner's only)."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix="grids-index-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder)


@pytest.fixture
def as_a_user(open_folder):
    """Runs a command as a user without privileges (nobody, when the tests run as root, who
    reads every file): what a user meets. The package is copied where that user can read
    it, as installed (the build may lie in a folder only its owner enters)."""
    environment = dict(os.environ)
    if os.geteuid() == 0:
        import grids

        built = pathlib.Path(grids.__file__).parent  # lib/python3/dist-packages/grids
        libraries = built.parents[2]  # lib/
        copy = open_folder / "installed"
        shutil.copytree(built, copy / "python3" / "dist-packages" / "grids")
        for folder in libraries.iterdir():
            if (folder / "grids" / "libgridsplatform.so").exists():
                shutil.copytree(folder / "grids", copy / folder.name / "grids", symlinks=False)
        environment["PYTHONPATH"] = str(copy / "python3" / "dist-packages")
    prefix = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups") if os.geteuid() == 0 else ()

    def run(*command):
        # From a folder that user may enter: Dask's workers start in their parent's.
        return subprocess.run((*prefix, *command), capture_output=True, text=True, timeout=300, env=environment,
                              cwd=open_folder)

    return run


def test_an_output_folder_that_cannot_be_written_fails_first(open_folder, as_a_user):
    root = open_folder / "tree"
    root.mkdir()
    shutil.copy(SOURCE / "examples" / "hills.asc", root)
    locked = open_folder / "read-only"
    locked.mkdir(mode=0o555)
    refused = as_a_user(sys.executable, "-m", "grids.index", str(root), "--out", str(locked))
    assert refused.returncode == 2
    assert refused.stderr == f"grids.index: cannot write the index in {locked}: Permission denied\n"


def test_what_the_moment_refused_is_read_again(open_folder, as_a_user):
    # A file that cannot be opened now is recorded so, and the run says to run again; once
    # it can be read, the next run reads it, while what was answered stays.
    root = open_folder / "tree"
    root.mkdir()
    for name in ("hills.asc", "coast.asc", "ridge.bil", "ridge.hdr"):
        shutil.copy(SOURCE / "examples" / name, root / name)
    (root / "notes.txt").write_text("survey notes\n")
    (root / "coast.asc").chmod(0)
    (root / "ridge.hdr").chmod(0)  # a grid whose header cannot be read now
    shutil.copy(SOURCE / "tests" / "fixtures" / "geo-utm10.prj", root / "hills.prj")
    (root / "hills.prj").chmod(0)  # a grid drawn, whose .prj cannot be read now
    out = open_folder / "index"
    out.mkdir()
    out.chmod(0o777)
    command = (sys.executable, "-m", "grids.index", str(root), "--out", str(out), "--workers", "1")
    first = as_a_user(*command)
    assert first.returncode == 1, first.stderr
    assert "to read again: cannot open" in first.stdout and "run the same command again" in first.stdout
    records = by_path(out)
    locked = records[str(root / "coast.asc")]
    assert (locked["outcome"], locked["reason"], locked["again"]) == ("cannot open", "cannot open: Permission denied",
                                                                       True)
    headless = records[str(root / "ridge.bil")]
    assert (headless["outcome"], headless["again"]) == ("cannot open", True)
    assert headless["reason"] == "band raster: the header ridge.hdr cannot be read: Permission denied"
    unplaced = records[str(root / "hills.asc")]
    assert (unplaced["outcome"], unplaced["epsg"], unplaced["again"]) == ("grid", None, True)
    (root / "coast.asc").chmod(0o644)
    (root / "ridge.hdr").chmod(0o644)
    (root / "hills.prj").chmod(0o644)
    second = as_a_user(*command)
    assert second.returncode == 0, second.stderr
    assert second.stdout.startswith("5 files indexed") and "1 unchanged" in second.stdout
    records = by_path(out)
    assert records[str(root / "hills.asc")]["epsg"] == 26910 and "again" not in records[str(root / "hills.asc")]
    assert records[str(root / "coast.asc")]["outcome"] == records[str(root / "ridge.bil")]["outcome"] == "grid"
    assert records[str(root / "ridge.bil")]["companions"] == [str(root / "ridge.hdr")]
    # A folder that cannot be listed now says nothing of its files: their lines stay.
    (root / "deep").mkdir()
    shutil.copy(SOURCE / "examples" / "hills.asc", root / "deep" / "hills.asc")
    assert as_a_user(*command).returncode == 0
    (root / "deep").chmod(0)
    third = as_a_user(*command)
    assert third.returncode == 1 and "folders not listed" in third.stdout
    assert third.stderr == (f"grids.index: cannot list the folder {root}/deep: Permission denied; its lines stay as "
                            "they were\n")
    assert by_path(out)[str(root / "deep" / "hills.asc")]["outcome"] == "grid"
    (root / "deep").chmod(0o755)


def test_overlapping_roots_give_each_file_once(archive, tmp_path):
    out = tmp_path / "index"
    examples = next(archive.rglob("hills.asc")).parent
    summary = index.run([archive, examples, examples / "hills.asc", str(archive) + "/"], out, size=32, workers=1,
                        progress=False)
    assert sorted(by_path(out)) == regular_files(archive) and summary.done == len(regular_files(archive))


def test_one_run_at_a_time(archive, tmp_path, capsys):
    out = tmp_path / "index"
    out.mkdir()
    with index.Lock(str(out)):
        assert index.main([str(archive), "--out", str(out), "--workers", "1"]) == 2
        message = capsys.readouterr().err
        assert message.startswith(f"grids.index: {out} is being indexed by the run of process {os.getpid()} on ")
        assert not (out / "index.jsonl").exists()
    # The lock of a run that ended, however it ended, is taken over.
    holder = subprocess.Popen([sys.executable, "-c", "import sys, time; from grids import index; "
                               "index.Lock(sys.argv[1]).acquire(); print(flush=True); time.sleep(60)", str(out)],
                              stdout=subprocess.PIPE)
    holder.stdout.readline()
    holder.kill()
    holder.wait()
    assert index.main([str(archive), "--out", str(out), "--workers", "1"]) == 0


def test_another_size_or_version_redraws_what_it_changes(archive, tmp_path):
    out = tmp_path / "index"
    first = index.run([archive], out, size=32, workers=1, progress=False)
    drawn = {path for path, record in by_path(out).items() if record["format"]}
    second = index.run([archive], out, size=48, workers=1, progress=False)
    assert second.done == len(drawn) and second.unchanged == first.done - len(drawn)
    for path, record in by_path(out).items():
        if record["thumbnail"]:
            assert record["size"] == 48 and (out / record["thumbnail"]).read_bytes() == grids.png(path, size=48)
    # Lines of another version of grids are read again, all of them.
    lines = (out / "index.jsonl").read_text().replace(f'"version":"{grids.__version__}"', '"version":"0.0.1"')
    (out / "index.jsonl").write_text(lines)
    assert index.run([archive], out, size=48, workers=1, progress=False).done == first.done


def test_leftovers_of_stopped_runs_are_tidied(archive, tmp_path):
    out = tmp_path / "index"
    index.run([archive], out, size=32, workers=1, progress=False)
    kept = {record["thumbnail"] for record in by_path(out).values() if record["thumbnail"]}
    leftovers = [out / "thumbnails" / "ab" / "ab12.png.4242.part", out / "thumbnails" / "cd" / "orphan.png",
                 out / "index.jsonl.part"]
    for leftover in leftovers:
        leftover.parent.mkdir(exist_ok=True)
        leftover.write_bytes(b"left")
    summary = index.run([archive], out, size=32, workers=1, progress=False)
    assert summary.tidied == len(leftovers) and not any(leftover.exists() for leftover in leftovers)
    # A file gone from the tree takes its thumbnail with it.
    gone = next(archive.rglob("coast.asc"))
    gone_thumbnail = by_path(out)[str(gone)]["thumbnail"]
    gone.unlink()
    summary = index.run([archive], out, size=32, workers=1, progress=False)
    assert summary.gone == 1 and summary.tidied == 1 and not (out / gone_thumbnail).exists()
    assert all((out / name).exists() for name in kept - {gone_thumbnail})


def test_a_worker_that_cannot_serve_is_named_when_it_is_asked(tmp_path):
    # A worker that joins after the run's check is asked by its first task.
    root = tmp_path / "tree"
    root.mkdir()
    shutil.copy(SOURCE / "examples" / "hills.asc", root)
    seen = index.Expected(grids.__version__, (index.RootView.of(str(root)),))
    files = [index.File(str(root / "hills.asc"), 1, 1)]
    elsewhere = index.Expected(grids.__version__, (index.RootView(str(root), True, ("lost.asc",)),))
    with pytest.raises(index.WorkerCannotServe, match=f"cannot take part: it cannot see the files: {root} holds "
                                                      "no lost.asc there"):
        index.describe_files(files, 32, False, None, index.describe, elsewhere, "marker")
    older = index.Expected("0.0.1", seen.roots)
    with pytest.raises(index.WorkerCannotServe, match=f"it runs grids {grids.__version__}, this run 0.0.1"):
        index.describe_files(files, 32, False, None, index.describe, older, "marker")


def test_confined_workers_parse_nothing(tmp_path):
    # Workers under --confined only open the files and hand them to a decoder: what they read
    # is its answer (at most a 64 x 64 thumbnail), never the grid; unconfined they read it.
    root = tmp_path / "tree"
    root.mkdir()
    large_grid = root / "large.flt"
    numpy.arange(4_000_000, dtype="<f4").tofile(large_grid)
    (root / "large.hdr").write_text("ncols 2000\nnrows 2000\nxllcorner 0\nyllcorner 0\ncellsize 1\n"
                                    "byteorder LSBFIRST\n")
    for name in ("hills.asc", "crater7.grd", "lakes.e00"):
        shutil.copy(SOURCE / "examples" / name, root / name)
    for confined in (True, False):
        out = tmp_path / f"index-{confined}"
        index.run([root], out, size=64, workers=1, confined=confined, how=watched.describe, progress=False)
        records = by_path(out)
        for path, record in records.items():
            assert (record["format"], record["columns"], record["rows"]) == (
                tuple(grids.identify(path)) if not path.endswith(".hdr") else (None, None, None))
        large = records[str(large_grid)]
        assert large["thumbnail"] is not None
        if confined:
            assert all(record["worker_read"] < 64 * 64 + 1024 for record in records.values()), records
        else:
            assert large["worker_read"] > 1024 * 1024


def test_a_hostile_decoder_that_hangs_costs_its_file_only(tmp_path, hostile_package):
    root = tmp_path / "tree"
    root.mkdir()
    for name in ("hills.asc", "crater7.grd"):
        shutil.copy(SOURCE / "examples" / name, root / name)
    out = tmp_path / "index"
    done = run_python(hostile_package, "hang", "import sys; from grids import index; sys.exit(index.main())",
                      str(root), "--out", str(out), "--workers", "1", "--confined", "--timeout", "0.5")
    assert done.returncode == 1, done.stderr
    assert "to read again: timed out" in done.stdout
    records = by_path(out)
    assert {record["outcome"] for record in records.values()} == {"timed out"}
    assert {record["reason"] for record in records.values()} == {
        "stopped: the reading took longer than its time limit of 0.5 s"}
    assert all(record["again"] for record in records.values())
    # Running out of time says nothing of the file: the next run reads it again.
    again = subprocess.run([sys.executable, "-m", "grids.index", str(root), "--out", str(out), "--workers", "1"],
                           capture_output=True, text=True, timeout=120)
    assert again.stdout.startswith("2 files indexed"), again.stdout + again.stderr
    assert all(record["thumbnail"] and not record.get("again") for record in by_path(out).values())


def test_the_local_cluster_listens_on_loopback_only_and_shows_no_dashboard():
    import urllib.error
    import urllib.request

    from distributed import Client

    cluster = index.local_cluster(2)
    client = Client(cluster)
    try:
        pids = {os.getpid(), *client.run(os.getpid).values()}
        listening = []
        for pid in pids:
            inodes = set()
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                except FileNotFoundError:
                    continue  # closed since it was listed
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
            for table in ("/proc/net/tcp", "/proc/net/tcp6"):
                for line in open(table).read().splitlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:  # listening
                        listening.append(fields[1].split(":")[0])
        assert listening and all(address in ("0100007F", "00000000000000000000000001000000")
                                 for address in listening), listening
        port = cluster.scheduler.http_server.port
        with pytest.raises(urllib.error.HTTPError) as missing:
            urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=10)
        assert missing.value.code == 404
    finally:
        client.close()
        cluster.close()


def test_names_are_shown_with_their_control_characters_escaped(tmp_path, capsys):
    root = tmp_path / "tree"
    root.mkdir()
    taken = tmp_path / "out\x1b]0;owned\x07"
    taken.write_text("a file where the index's folder would go\n")
    assert index.main([str(root), "--out", str(taken)]) == 2
    assert capsys.readouterr().err == (f"grids.index: {tmp_path}/out\\x1b]0;owned\\x07: not a folder; --out names the "
                                       "index's folder\n")


@pytest.mark.parametrize("confined", (False, True))
def test_a_header_linked_from_outside_the_trees_leaves_nothing_in_the_index(tmp_path, confined):
    # A band raster whose header is a link to a file outside the tree (a user's key, say):
    # the header is not read, and neither the line nor the thumbnail holds a byte of it.
    root = tmp_path / "tree"
    root.mkdir()
    shutil.copy(SOURCE / "examples" / "ridge.bil", root / "ridge.bil")
    secret = tmp_path / "id_rsa"
    secret.write_text((SOURCE / "examples" / "ridge.hdr").read_text())
    (root / "ridge.hdr").symlink_to(secret)
    out = tmp_path / "index"
    index.run([root], out, size=64, workers=1, confined=confined, progress=False)
    record = by_path(out)[str(root / "ridge.bil")]
    assert record["thumbnail"] is None and record["format"] is None
    assert record["reason"] == ("band raster: the header ridge.hdr is a link that leads out of the grid's folder, "
                                "which is not followed")
