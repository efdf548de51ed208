"""The archive indexer on a local Dask cluster of two worker processes: every file once,
thumbnails as grid2png draws them, stops resumed, dead workers survived."""

import json
import os
import shutil
import signal
import subprocess
import sys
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
    for n, path in enumerate(sample_files()):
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
        try:
            drawn = grids.png(path, size=64)
        except grids.GridError as error:
            assert record["thumbnail"] is None
            assert record["reason"] and str(error).endswith(record["reason"])
            continue
        assert (out / record["thumbnail"]).read_bytes() == drawn
        assert record["reason"] is None
        assert (record["format"], record["columns"], record["rows"]) == tuple(grids.identify(path))
    assert sum(summary.by_format.values()) == summary.done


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
    run.communicate(timeout=120)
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


def test_dead_workers(tmp_path, monkeypatch):
    monkeypatch.setenv("GRIDS_TEST_MARKERS", str(tmp_path))
    root = tmp_path / "tree"
    root.mkdir()
    for name in ("poison-1.asc", "flaky-1.asc", *(f"g{n}.asc" for n in range(20))):
        shutil.copy(SOURCE / "examples" / "hills.asc", root / name)
    out = tmp_path / "index"
    summary = index.run([root], out, workers=2, files_per_task=4, how=killers.describe, progress=False)
    records = by_path(out)
    assert sorted(records) == regular_files(root)
    poison = records[str(root / "poison-1.asc")]
    assert poison["thumbnail"] is None and poison["failed"] and "ended the worker" in poison["reason"]
    assert summary.by_format["failed"] == 1
    # A worker that died once is no fault of its file: it was read again.
    assert records[str(root / "flaky-1.asc")]["thumbnail"] is not None
    assert all(records[str(root / f"g{n}.asc")]["thumbnail"] for n in range(20))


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
    assert missing.returncode == 1 and "nowhere" in missing.stderr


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
    assert done.returncode == 0, done.stderr
    records = by_path(out)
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
    assert index.main([str(root), "--out", str(taken)]) == 1
    assert capsys.readouterr().err == f"grids.index: {tmp_path}/out\\x1b]0;owned\\x07: File exists\n"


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
