#!/usr/bin/python3
"""The desktop integration through the real components that use it: the install layout and
the packages (held to lintian), the MIME types in a shared MIME database built by
update-mime-database and read by GIO, the thumbnails that Xfce's tumbler daemon, KDE's
preview job and GNOME's sandboxed thumbnail factory make, and what GNOME's indexer,
Tracker, extracts.

Usage: desktop_test.py --build BUILD --examples DIR [--kde-preview PROGRAM] [--gnome]
                       [unittest options]"""
import argparse
import hashlib
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

# The hostile files the Python tests write too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "python"))
import hostile  # noqa: E402

BUILD = EXAMPLES_DIR = PREFIX = KDE_PREVIEW = None
GNOME = PYTHON = False
PYTHON_MODULE = "_grids{}".format(__import__("sysconfig").get_config_var("EXT_SUFFIX"))
PYTHON_CONFINED_READ = "import sys, grids; print(grids.read(sys.argv[1], confined=True).shape)"
MULTIARCH = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True).stdout.strip()
TUMBLERD = f"/usr/lib/{MULTIARCH}/tumbler-1/tumblerd"
PRIVATE = f"lib/{MULTIARCH}/grids"  # the platform library and the bundle
TRACKER_MODULES = f"/usr/lib/{MULTIARCH}/tracker-miners-3.0/extract-modules"
TRACKER_RULES = "/usr/share/tracker3-miners/extract-rules"

# Each example, its MIME type, and whether the thumbnailer draws it (PGM images keep the
# desktop's own image thumbnailer).
FORMATS = [
    ("hills.asc", "text/x-esri-ascii-grid", True),
    ("ridge.bil", "application/x-band-raster", True),
    ("valley.flt", "application/x-esri-float-grid", True),
    ("N46E008.hgt", "application/x-srtm-height-tile", True),
    ("crater.grd", "application/x-surfer-grid", True),
    ("crater6.grd", "application/x-surfer-grid", True),
    ("crater7.grd", "application/x-surfer-grid", True),
    ("mesa.dem", "application/x-usgs-dem", True),
    ("lakes.e00", "application/x-esri-e00", True),
    ("shade.pgm", "image/x-portable-graymap", False),
]
# Grids that are two files, a header beside the data.
TWO_FILES = {"ridge.bil", "valley.flt"}
# A grid whose values cannot be read, and one whose very size cannot.
BROKEN_GRID = "ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 x\n"
BROKEN_HEADER = "ncols 4\nnrows x\n1 2 3\n"
# landlab's header begins with NROWS and has no nodata line; GIS software writes other
# keywords first too. And two .asc files that are no grid: a PGP signature, plain text.
LANDLAB_GRID = "NROWS 2\r\nNCOLS 3\r\nCELLSIZE 10.0\r\nXLLCENTER 5.0\r\nYLLCENTER 5.0\r\n-9999 1 2\r\n3 4 5\r\n"
PGP_SIGNATURE = "-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n"
PLAIN_TEXT = "notes on the survey\nncols of the grid are columns\n"


def setUpModule():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="grids-install-")
    install(PREFIX)


def tearDownModule():
    shutil.rmtree(PREFIX, ignore_errors=True)


def stop(process):
    process.kill()
    process.wait()
    if process.stdout:
        process.stdout.close()


def mime_database(root):
    """A shared MIME database in root/share/mime: the freedesktop types and ours."""
    packages = os.path.join(root, "share", "mime", "packages")
    os.makedirs(packages)
    shutil.copy("/usr/share/mime/packages/freedesktop.org.xml", packages)
    shutil.copy(os.path.join(PREFIX, "share", "mime", "packages", "grids.xml"), packages)
    subprocess.run(["update-mime-database", os.path.join(root, "share", "mime")], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return {**os.environ, "XDG_DATA_DIRS": os.path.join(root, "share"), "XDG_DATA_HOME": os.path.join(root, "data")}


def content_type(path, environment):
    out = subprocess.run(["gio", "info", "-a", "standard::content-type", path], env=environment, check=True,
                         capture_output=True, text=True).stdout
    return next(line.split(": ", 1)[1].strip() for line in out.splitlines() if "content-type" in line)


def install(prefix):
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)


def write(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def own_thumbnail(path, size, folder):
    """Width, height and gray rows of grid2png's own thumbnail of `path`."""
    import png  # python3-png
    output = os.path.join(folder, "own.png")
    subprocess.run([os.path.join(PREFIX, "bin", "grid2png"), "--size", str(size), path, output], check=True)
    with open(output, "rb") as f:
        width, height, rows, _ = png.Reader(file=f).read()
        return width, height, [bytes(row) for row in rows]


def png_info(path):
    """Width, height and text entries of a PNG file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    width = height = None
    text = {}
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"tEXt":
            key, value = body.split(b"\0", 1)
            text[key.decode()] = value.decode()
        elif kind == b"zTXt":
            key, rest = body.split(b"\0", 1)
            text[key.decode()] = zlib.decompress(rest[1:]).decode()
        at += 12 + length
    return width, height, text


class InstallTest(unittest.TestCase):
    def test_layout(self):
        expected = [
            "bin/gridinfo", "bin/grid2png", f"{PRIVATE}/libgridsplatform.so", f"{PRIVATE}/grids-decode",
            f"{PRIVATE}/GridImporter.mdimporter/Contents/Info.plist",
            f"{PRIVATE}/GridImporter.mdimporter/Contents/MacOS/GridImporter",
            "share/mime/packages/grids.xml", "share/thumbnailers/grids.thumbnailer",
            "share/man/man1/gridinfo.1.gz", "share/man/man1/grid2png.1.gz",
            "bin/grids-tiff-thumbnailer", "share/grids/grids-tiff.thumbnailer",
            "share/man/man1/grids-tiff-thumbnailer.1.gz",
            "share/doc/grids/copyright", "share/doc/grids/changelog.gz",
        ]
        if KDE_PREVIEW:
            expected += [f"lib/{MULTIARCH}/qt5/plugins/kf5/kfilemetadata/gridsextractor.so",
                         f"lib/{MULTIARCH}/qt5/plugins/kf5/thumbcreator/gridsthumbnail.so",
                         "share/doc/grids-kde/copyright", "share/doc/grids-kde/changelog.gz"]
        if GNOME:
            expected += [f"lib/{MULTIARCH}/tracker-miners-3.0/extract-modules/libextract-grids.so",
                         "share/tracker3-miners/extract-rules/10-grids.rule",
                         "share/doc/grids-gnome/copyright", "share/doc/grids-gnome/changelog.gz"]
        if PYTHON:
            expected += [f"lib/python3/dist-packages/grids/{name}" for name in
                         ("__init__.py", "_grids.pyi", "py.typed", "index.py", PYTHON_MODULE)]
            expected += ["share/doc/python3-grids/copyright", "share/doc/python3-grids/changelog.gz"]
        for name in expected:
            self.assertTrue(os.path.isfile(os.path.join(PREFIX, name)), name)

    def test_no_binary_searches_an_empty_or_relative_library_path(self):
        """An empty entry, or one that is not absolute or $ORIGIN-based, makes the loader
        look in the current folder: a library planted there would be loaded."""
        for tree in (PREFIX, BUILD):
            for folder, _, files in os.walk(tree):
                for name in files:
                    path = os.path.join(folder, name)
                    if os.path.islink(path) or name.endswith((".o", ".a")) or not os.access(path, os.R_OK):
                        continue
                    with open(path, "rb") as f:
                        if f.read(4) != b"\x7fELF":
                            continue
                    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
                    for paths in re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic):
                        for entry in paths.split(":"):
                            self.assertTrue(entry.startswith(("/", "$ORIGIN")), f"{path}: {paths}")

    def test_installed_tools_find_their_bundle(self):
        run = subprocess.run([os.path.join(PREFIX, "bin", "gridinfo"), os.path.join(EXAMPLES_DIR, "hills.asc")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("kMDItemPixelWidth = 160", run.stdout)

    def test_manual_pages_render(self):
        for page in ("gridinfo.1.gz", "grid2png.1.gz"):
            with open(os.path.join(PREFIX, "share", "man", "man1", page), "rb") as f:
                source = zlib.decompress(f.read(), 31)
            run = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source.decode(),
                                 capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stderr), (0, ""), page)

    def test_thumbnailer_entry_names_every_grid_type(self):
        with open(os.path.join(PREFIX, "share", "thumbnailers", "grids.thumbnailer")) as f:
            entry = f.read()
        self.assertIn("Exec=grid2png --size %s %u %o\n", entry)
        types = next(l for l in entry.splitlines() if l.startswith("MimeType=")).split("=", 1)[1].split(";")
        self.assertEqual(sorted(t for t in types if t), sorted({t for _, t, drawn in FORMATS if drawn}))


class PackageTest(unittest.TestCase):
    """make package: .debs of the install tree under /usr (grids, and one per desktop for
    its plug-ins, so that no desktop needs another's libraries), with their dependencies,
    clean to lintian."""

    def test_packages_hold_the_install_tree_name_their_dependencies_and_pass_lintian(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", folder],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            packages, versions = {}, set()
            for name in os.listdir(folder):
                if name.endswith(".deb"):
                    path = os.path.join(folder, name)
                    field = lambda key: subprocess.run(["dpkg-deb", "-f", path, key], check=True,
                                                       capture_output=True, text=True).stdout.strip()
                    listing = subprocess.run(["dpkg-deb", "--contents", path], check=True, capture_output=True,
                                             text=True).stdout
                    files = [line.split()[-1][len("./usr/"):] for line in listing.splitlines() if not line.endswith("/")]
                    packages[field("Package")] = (path, field("Depends"), files)
                    versions.add(field("Version"))
            expected = {"grids": (["libisal2", "libplist3", "libstdc++6", "shared-mime-info"], ["libqt5core5a", "tracker"])}
            if KDE_PREVIEW:
                expected["grids-kde"] = (["grids (= ", "libkf5filemetadata3", "libkf5kiogui5", "libqt5gui5"], ["tracker"])
            if GNOME:
                expected["grids-gnome"] = (["grids (= ", "tracker-extract", "libtracker-sparql-3.0-0"], ["libqt5core5a"])
            if PYTHON:
                expected["python3-grids"] = (["grids (= ", "python3 (>= 3.", "python3 (<< 3.", "python3-numpy"],
                                             ["libqt5core5a", "tracker", "libseccomp"])
            self.assertEqual(sorted(packages), sorted(expected))
            packaged = sorted(f for _, _, files in packages.values() for f in files)
            installed = sorted(os.path.relpath(os.path.join(top, name), PREFIX)
                               for top, _, names in os.walk(PREFIX) for name in names)
            self.assertEqual(packaged, installed)
            for package, (needed, unwanted) in expected.items():
                depends = packages[package][1]
                for name in needed:
                    self.assertIn(name, depends, package)
                for name in unwanted:
                    self.assertNotIn(name, depends, package)
            # One version throughout: the packages', the changelog's, the tools'.
            with open(os.path.join(PREFIX, "share", "doc", "grids", "changelog.gz"), "rb") as f:
                changelog = zlib.decompress(f.read(), 31).decode()
            versions.add(re.match(r"grids \(([^)]+)\)", changelog)[1])
            for tool in ("gridinfo", "grid2png"):
                versions.add(subprocess.run([os.path.join(PREFIX, "bin", tool), "--version"], check=True,
                                            capture_output=True, text=True).stdout.split()[-1])
            self.assertEqual(len(versions), 1, versions)
            lintian = subprocess.run(["lintian", "--fail-on", "error,warning"] + [p for p, _, _ in packages.values()],
                                     capture_output=True, text=True)
            self.assertEqual(lintian.returncode, 0, lintian.stdout + lintian.stderr)
            # Unpacked, the tools find the platform library and the bundle where they are.
            root = os.path.join(folder, "root")
            subprocess.run(["dpkg-deb", "-x", packages["grids"][0], root], check=True)
            run = subprocess.run([os.path.join(root, "usr", "bin", "gridinfo"), os.path.join(EXAMPLES_DIR, "hills.asc")],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            if PYTHON:
                # The module finds the platform library and the confined decoder from where it is.
                subprocess.run(["dpkg-deb", "-x", packages["python3-grids"][0], root], check=True)
                run = subprocess.run(["/usr/bin/python3", "-c", PYTHON_CONFINED_READ, os.path.join(EXAMPLES_DIR, "hills.asc")],
                                     capture_output=True, text=True,
                                     env={**os.environ, "PYTHONPATH": os.path.join(root, "usr/lib/python3/dist-packages")})
                self.assertEqual(run.stdout, "(120, 160)\n", run.stderr)


class MimeTest(unittest.TestCase):
    def test_types_as_gio_sees_them(self):
        with tempfile.TemporaryDirectory() as root:
            environment = mime_database(root)
            files = os.path.join(root, "files")
            os.makedirs(files)
            # .asc is also the extension of PGP armoured text: the content decides.
            cases = [(os.path.join(EXAMPLES_DIR, name), mime) for name, mime, _ in FORMATS] + [
                (write(files, "upper.asc", "NCOLS 2\nNROWS 1\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\n1 2\n"),
                 "text/x-esri-ascii-grid"),
                (write(files, "signature.asc", "-----BEGIN PGP SIGNATURE-----\n\nabc\n"
                            "-----END PGP SIGNATURE-----\n"), "application/pgp-signature"),
                (write(files, "key.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nabc\n"
                            "-----END PGP PUBLIC KEY BLOCK-----\n"), "application/pgp-keys"),
                (write(files, "surfer.dat", "DSAA\n2 2\n0 1\n0 1\n0 1\n0 1\n0 1\n"), "application/x-surfer-grid"),
                (write(files, "landlab.asc", LANDLAB_GRID), "text/x-esri-ascii-grid"),
                (write(files, "corner.asc", "xllcorner 0\nyllcorner 0\nncols 2\nnrows 1\ncellsize 1\n1 2\n"),
                 "text/x-esri-ascii-grid"),
                (write(files, "Cellsize.asc", "Cellsize 1\nNcols 2\nNrows 1\n1 2\n"), "text/x-esri-ascii-grid"),
                (write(files, "notes.asc", PLAIN_TEXT), "text/plain"),
            ]
            for path, expected in cases:
                self.assertEqual(content_type(path, environment), expected, os.path.basename(path))


class ThumbnailerTest(unittest.TestCase):
    """tumbler finds grids.thumbnailer in XDG_DATA_DIRS, runs grid2png and stores the
    result in its cache, as a file manager would ask it to."""

    def setUp(self):
        try:
            import gi
            gi.require_version("Gio", "2.0")
        except (ImportError, ValueError):
            self.fail("python3-gi is missing (scripts/install-deps.sh installs it)")
        self.root = tempfile.mkdtemp(prefix="grids-thumbnails-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.environment = mime_database(self.root)
        shutil.copytree(os.path.join(PREFIX, "share", "thumbnailers"), os.path.join(self.root, "share", "thumbnailers"))
        self.environment.update(XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                                PATH=os.path.join(PREFIX, "bin") + ":" + os.environ["PATH"])
        if not os.path.exists(TUMBLERD):
            self.fail(f"{TUMBLERD} is missing (scripts/install-deps.sh installs tumbler)")
        try:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--print-address=1", "--nofork", "--nopidfile"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        except OSError as error:
            self.skipTest(f"this machine cannot run a D-Bus session: {error}")
        self.addCleanup(stop, self.bus)
        address = self.bus.stdout.readline().strip()
        if not address:
            self.skipTest("this machine cannot run a D-Bus session: dbus-daemon gave no address")
        self.environment["DBUS_SESSION_BUS_ADDRESS"] = address
        self.daemon = subprocess.Popen([TUMBLERD], env=self.environment, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(stop, self.daemon)

    def queue(self, uris, types):
        """Queues the files and collects the daemon's signals until it has finished."""
        from gi.repository import Gio, GLib
        connection = Gio.DBusConnection.new_for_address_sync(
            self.environment["DBUS_SESSION_BUS_ADDRESS"],
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        name, path = "org.freedesktop.thumbnails.Thumbnailer1", "/org/freedesktop/thumbnails/Thumbnailer1"
        deadline = time.monotonic() + 10
        while True:  # the daemon takes a moment to claim its name
            owner = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                                         Gio.DBusCallFlags.NONE, 1000, None).unpack()[0]
            if owner:
                break
            self.assertLess(time.monotonic(), deadline, "tumblerd did not start")
            time.sleep(0.1)
        signals = []
        loop = GLib.MainLoop()

        def received(_connection, _sender, _path, _interface, signal, parameters):
            signals.append((signal, parameters.unpack()))
            if signal == "Finished":
                loop.quit()

        connection.signal_subscribe(None, name, None, path, None, Gio.DBusSignalFlags.NONE, received)
        connection.call_sync(name, path, name, "Queue", GLib.Variant("(asasssu)", (uris, types, "normal", "default", 0)),
                             None, Gio.DBusCallFlags.NONE, 10000, None)
        timeout = GLib.timeout_add_seconds(60, loop.quit)
        loop.run()
        GLib.source_remove(timeout)
        self.assertIn("Finished", [s for s, _ in signals], "tumblerd did not finish in a minute")
        return signals

    def thumbnail_path(self, uri):
        return os.path.join(self.root, "cache", "thumbnails", "normal", hashlib.md5(uri.encode()).hexdigest() + ".png")

    def test_every_grid_format_gets_a_thumbnail(self):
        # Typed as a file manager types them, by GIO, not handed the answer.
        files = [(os.path.join(EXAMPLES_DIR, name), mime) for name, mime, drawn in FORMATS if drawn]
        typed = [content_type(path, self.environment) for path, _ in files]
        self.assertEqual(typed, [mime for _, mime in files])
        uris = ["file://" + path for path, _ in files]
        signals = self.queue(uris, typed)
        ready = [uri for signal, values in signals if signal == "Ready" for uri in values[1]]
        self.assertEqual(sorted(ready), sorted(uris), signals)
        for (path, _), uri in zip(files, uris):
            # The size grid2png itself gives for a normal (128 pixel) thumbnail.
            own = os.path.join(self.root, "own.png")
            subprocess.run([os.path.join(PREFIX, "bin", "grid2png"), "--size", "128", path, own], check=True)
            width, height, text = png_info(self.thumbnail_path(uri))
            self.assertEqual((width, height), png_info(own)[:2], uri)
            self.assertEqual(text.get("Thumb::URI"), uri)
            self.assertIn("Thumb::MTime", text)

    def test_a_grid_whose_header_begins_with_another_keyword_is_typed_and_drawn(self):
        """As a file manager asks: the type GIO gives the file, then tumbler."""
        landlab = write(self.root, "landlab.asc", LANDLAB_GRID)
        uri = "file://" + landlab
        mime = content_type(landlab, self.environment)
        self.assertEqual(mime, "text/x-esri-ascii-grid")
        signals = self.queue([uri], [mime])
        self.assertIn(uri, [ready for signal, values in signals if signal == "Ready" for ready in values[1]], signals)
        self.assertEqual(png_info(self.thumbnail_path(uri))[:2], (3, 2))

    def test_a_grid_that_cannot_be_read_leaves_no_thumbnail(self):
        broken = os.path.join(self.root, "broken.asc")
        with open(broken, "w") as f:
            f.write("ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 x\n")
        uri = "file://" + broken
        signals = self.queue([uri], [content_type(broken, self.environment)])
        failed = [values[1] for signal, values in signals if signal == "Error"]
        self.assertEqual(failed, [[uri]], signals)
        self.assertFalse(os.path.exists(self.thumbnail_path(uri)))


class KdeThumbnailTest(unittest.TestCase):
    """Dolphin's previews: KIO's preview job, with the plug-ins the desktop enables by
    default, runs kio-extras' thumbnail worker, which loads the installed plug-in."""

    def setUp(self):
        if not KDE_PREVIEW:
            self.skipTest("KDE's plug-ins are not built (GRIDS_KDE=OFF)")
        self.root = tempfile.mkdtemp(prefix="grids-kde-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.environment = mime_database(self.root)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.environment.update(QT_PLUGIN_PATH=os.path.join(PREFIX, "lib", MULTIARCH, "qt5", "plugins"),
                                QT_QPA_PLATFORM="offscreen", KDE_FORK_SLAVES="1", XDG_RUNTIME_DIR=runtime,
                                HOME=os.path.join(self.root, "home"),
                                XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                                XDG_CACHE_HOME=os.path.join(self.root, "cache"))

    def listed(self, size, paths):
        """Each file's MIME type and preview, as Dolphin lists its folder and asks KIO."""
        run = subprocess.run([KDE_PREVIEW, str(size)] + paths, env=self.environment, capture_output=True, text=True,
                             timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        return {path: (mime, answer) for path, mime, answer in (line.split("\t", 2) for line in run.stdout.splitlines())}

    def previews(self, size, paths):
        return {path: answer for path, (_, answer) in self.listed(size, paths).items()}

    def test_every_grid_is_drawn_as_grid2png_draws_it_at_the_size_asked(self):
        paths = [os.path.join(EXAMPLES_DIR, name) for name, _, drawn in FORMATS if drawn]
        for size in (128, 256):
            previews = self.previews(size, paths)
            for path in paths:
                width, height, rows = own_thumbnail(path, size, self.root)
                digest = hashlib.md5(b"".join(rows)).hexdigest()
                self.assertEqual(previews.get(path), f"{width}x{height}\t{digest}", f"{path} at {size}")

    def test_a_listed_folder_types_every_asc_by_its_content(self):
        """Dolphin types a listed file by its name, and by its content only where the name is
        shared by several types, as .asc is: grids through our plug-in, the others kept."""
        folder = os.path.join(self.root, "listed")
        shutil.copytree(EXAMPLES_DIR, folder)
        landlab = write(folder, "landlab.asc", LANDLAB_GRID)
        signature = write(folder, "signature.asc", PGP_SIGNATURE)
        notes = write(folder, "notes.asc", PLAIN_TEXT)
        grids = [os.path.join(folder, name) for name, _, drawn in FORMATS if drawn] + [landlab]
        grids += [os.path.join(folder, name) for name in ("coast.asc", "transect.asc")]
        listed = self.listed(128, grids + [signature, notes])
        for path in grids:
            width, height, rows = own_thumbnail(path, 128, self.root)
            digest = hashlib.md5(b"".join(rows)).hexdigest()
            self.assertEqual(listed[path][1], f"{width}x{height}\t{digest}", path)
        for name, mime, _ in FORMATS:
            self.assertEqual(listed.get(os.path.join(folder, name), (mime,))[0], mime, name)
        self.assertEqual(listed[landlab][0], "text/x-esri-ascii-grid")
        self.assertEqual(listed[signature][0], "application/pgp-signature")
        self.assertEqual(listed[notes][0], "text/plain")

    def test_a_file_that_is_no_grid_gets_no_preview(self):
        broken = write(self.root, "broken.asc", BROKEN_GRID)
        lonely = os.path.join(self.root, "lonely.bil")  # a band raster without its header
        shutil.copy(os.path.join(EXAMPLES_DIR, "ridge.bil"), lonely)
        self.assertEqual(self.previews(128, [broken, lonely]), {broken: "failed", lonely: "failed"})


class GnomeThumbnailTest(unittest.TestCase):
    """GNOME Files' thumbnails: gnome-desktop's factory runs the thumbnailer entry in a
    bubblewrap sandbox that sees /usr, a private /tmp and the file itself, alone, under
    another name. So the install tree goes under /usr/local, and the grids that are two
    files (the data and a .hdr beside it) cannot be drawn there: they must fail cleanly."""

    FACTORY = """
import hashlib, json, sys
import gi
gi.require_version("GnomeDesktop", "3.0")
from gi.repository import GLib, GnomeDesktop
factory = GnomeDesktop.DesktopThumbnailFactory.new(GnomeDesktop.DesktopThumbnailSize.NORMAL)
answers = {}
for path, mime in json.loads(sys.argv[1]):
    try:
        image = factory.generate_thumbnail("file://" + path, mime, None)
    except GLib.Error as error:
        answers[path] = {"error": error.message}
        continue
    pixels, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    gray = b"".join(bytes(pixels[y * stride:y * stride + image.get_width() * channels:channels])
                    for y in range(image.get_height()))
    answers[path] = {"size": [image.get_width(), image.get_height()], "md5": hashlib.md5(gray).hexdigest()}
with open(sys.argv[2], "w") as f:
    json.dump(answers, f)
"""

    def setUp(self):
        try:
            import gi
            gi.require_version("GnomeDesktop", "3.0")
        except (ImportError, ValueError):
            self.fail("gir1.2-gnomedesktop-3.0 is missing (scripts/install-deps.sh installs it)")
        if not shutil.which("bwrap"):
            self.fail("bwrap is missing (scripts/install-deps.sh installs bubblewrap)")
        # A sandbox needs namespaces and a root it can pivot away from, which a chroot is not.
        probe = subprocess.run(["bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin",
                                "--symlink", "usr/lib", "/lib", "--symlink", "usr/lib64", "/lib64",
                                "--unshare-all", "--die-with-parent", "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            self.skipTest(f"bubblewrap cannot make a sandbox on this machine: {probe.stderr.strip()}")
        try:
            self.prefix = tempfile.mkdtemp(prefix="grids-desktop-test-", dir="/usr/local")
        except OSError as error:
            self.skipTest(f"the factory's sandbox sees only /usr, and /usr/local is not writable here: {error}")
        self.addCleanup(shutil.rmtree, self.prefix, ignore_errors=True)
        install(self.prefix)
        self.root = tempfile.mkdtemp(prefix="grids-gnome-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        self.environment = mime_database(self.root)
        shutil.copytree(os.path.join(self.prefix, "share", "thumbnailers"),
                        os.path.join(self.root, "share", "thumbnailers"))
        self.environment.update(XDG_CACHE_HOME=os.path.join(self.root, "cache"), G_MESSAGES_DEBUG="GnomeDesktop",
                                PATH=os.path.join(self.prefix, "bin") + ":" + os.environ["PATH"])
        self.environment["XDG_DATA_DIRS"] += ":/usr/share"  # the GSettings schemas
        # The factory's command line is logged with spaces between words: these paths have none.
        self.files = os.path.join(self.root, "files")
        shutil.copytree(EXAMPLES_DIR, self.files)

    def thumbnails(self, files, environment=None):
        """The factory's answer for each file, and the sandboxed commands it ran."""
        answers = os.path.join(self.root, "answers.json")
        run = subprocess.run(["/usr/bin/python3", "-c", self.FACTORY, json.dumps(files), answers],
                             env=environment or self.environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        # GLib logs debug messages on standard output or error, depending on its version.
        commands = re.findall(r"About to launch script: (bwrap .*)", run.stdout + run.stderr)
        with open(answers) as f:
            return json.load(f), [command.split() for command in commands]

    def test_single_file_grids_are_drawn_and_two_file_grids_fail_cleanly(self):
        # Typed as GNOME Files types them, by GIO, not handed the answer.
        files = [(os.path.join(self.files, name), content_type(os.path.join(self.files, name), self.environment))
                 for name, _, drawn in FORMATS if drawn]
        self.assertEqual([mime for _, mime in files], [mime for _, mime, drawn in FORMATS if drawn])
        answers, commands = self.thumbnails(files)
        self.assertEqual(len(commands), len(files))
        for path, _ in files:
            name = os.path.basename(path)
            if name in TWO_FILES:
                self.assertIn("error", answers[path], name)
                continue
            width, height, rows = own_thumbnail(path, 128, self.root)
            self.assertEqual(answers[path], {"size": [width, height], "md5": hashlib.md5(b"".join(rows)).hexdigest()},
                             name)
        # The two-file grids again, in the same sandbox (without the factory's system call
        # filter, which it hands over as an open file): one line on why, exit status 1, and
        # no output left in the sandbox's /tmp.
        for command in commands:
            inside = next(i for i, word in enumerate(command) if word.startswith("/tmp/gnome-desktop-file-to-thumbnail"))
            source = command[inside - 1]  # --ro-bind SOURCE INSIDE
            if os.path.basename(source) not in TWO_FILES:
                continue
            at = command.index("--seccomp")
            command = command[:at] + command[at + 2:]
            private = tempfile.mkdtemp(dir=self.root)
            at = command.index("/tmp", command.index("--unshare-all")) - 1
            command[at] = private
            output = os.path.join(private, os.path.basename(command[-1]))  # grid2png ... INPUT /tmp/OUTPUT
            run = subprocess.run(command, env=self.environment, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 1, source)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertTrue(run.stderr.startswith("grid2png: "), run.stderr)  # not the sandbox's own failure
            self.assertFalse(os.path.exists(output), source)


    def test_the_tiff_thumbnailer_a_user_chooses(self):
        """The opt-in entry in the user's own thumbnailers folder takes image/tiff from GNOME's
        image thumbnailer: an elevation GeoTIFF is drawn as grid2png draws it, an ordinary
        TIFF exactly as before."""
        dem = os.path.join(self.files, "dem.tif")
        shutil.copy(os.path.join(EXAMPLES_DIR, "..", "tests", "fixtures", "geotiff-float32-deflate-pred3-tiled.tif"),
                    dem)
        photo = rgb_tiff(os.path.join(self.files, "photo.tif"), 40, 30)
        files = [(path, content_type(path, self.environment)) for path in (dem, photo)]
        self.assertEqual([mime for _, mime in files], ["image/tiff", "image/tiff"])
        before, _ = self.thumbnails(files)
        self.assertIn("size", before[photo])
        self.assertIn("error", before[dem])  # the image thumbnailer cannot load its floats
        user = os.path.join(self.root, "user-data")
        os.makedirs(os.path.join(user, "thumbnailers"))
        shutil.copy(os.path.join(self.prefix, "share", "grids", "grids-tiff.thumbnailer"),
                    os.path.join(user, "thumbnailers"))
        after, commands = self.thumbnails(files, {**self.environment, "XDG_DATA_HOME": user})
        self.assertTrue(all("grids-tiff-thumbnailer" in " ".join(command) for command in commands), commands)
        self.assertEqual(after[photo], before[photo])
        width, height, rows = own_thumbnail(dem, 128, self.root)
        self.assertEqual(after[dem], {"size": [width, height], "md5": hashlib.md5(b"".join(rows)).hexdigest()})


def rgb_tiff(path, width, height):
    """An ordinary RGB photograph's TIFF: 8 bits a sample, one uncompressed strip."""
    pixels = bytes(v for y in range(height) for x in range(width) for v in (x * 6 % 256, y * 8 % 256, 128))
    entries = [(256, 3, 1, width), (257, 3, 1, height), (258, 3, 3, 8 + 12 * 2 + 4 * 0), (259, 3, 1, 1),
               (262, 3, 1, 2), (273, 4, 1, 0), (277, 3, 1, 3), (278, 3, 1, height), (279, 4, 1, len(pixels)),
               (284, 3, 1, 1)]
    directory = 8
    bits = directory + 2 + 12 * len(entries) + 4
    data = bits + 6
    entries[2] = (258, 3, 3, bits)
    entries[5] = (273, 4, 1, data)
    out = b"II*\0" + struct.pack("<I", directory) + struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        out += struct.pack("<HHI", tag, kind, count) + (struct.pack("<HH", value, 0) if kind == 3 and count == 1
                                                         else struct.pack("<I", value))
    out += struct.pack("<I", 0) + struct.pack("<3H", 8, 8, 8) + pixels
    with open(path, "wb") as f:
        f.write(out)
    return path


class TrackerTest(unittest.TestCase):
    """GNOME's indexer: `tracker3 extract` runs tracker-extract, which picks the extract
    module by the rule files and the file's MIME type, under its system call filter."""

    def setUp(self):
        if not GNOME:
            self.skipTest("GNOME's extract module is not built (GRIDS_GNOME=OFF)")
        for program in ("tracker3", "dbus-run-session"):
            if not shutil.which(program):
                self.fail(f"{program} is missing (scripts/install-deps.sh installs tracker and dbus-daemon)")
        self.root = tempfile.mkdtemp(prefix="grids-tracker-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)
        # Tracker's own rules and modules, and ours from the install tree: its rule names the
        # module by an absolute path, as a rule may, so that the module's own search path
        # (relative to where it lies) is the one tested.
        rules = os.path.join(self.root, "rules")
        shutil.copytree(TRACKER_RULES, rules)
        with open(os.path.join(PREFIX, "share", "tracker3-miners", "extract-rules", "10-grids.rule")) as f:
            rule = f.read()
        module = os.path.join(PREFIX, "lib", MULTIARCH, "tracker-miners-3.0", "extract-modules", "libextract-grids.so")
        self.assertIn("ModulePath=libextract-grids.so\n", rule)
        write(rules, "10-grids.rule", rule.replace("libextract-grids.so", module))
        home = os.path.join(self.root, "home")
        self.plain = {**os.environ, "HOME": home, "XDG_CACHE_HOME": os.path.join(home, "cache")}
        self.environment = {**mime_database(self.root), "HOME": home, "XDG_CACHE_HOME": os.path.join(home, "cache"),
                            "TRACKER_EXTRACTOR_RULES_DIR": rules, "TRACKER_EXTRACTORS_DIR": TRACKER_MODULES}
        self.environment["XDG_DATA_DIRS"] += ":/usr/share"

    @staticmethod
    def extract(path, environment):
        run = subprocess.run(["dbus-run-session", "--", "tracker3", "extract", path, "-o", "turtle"],
                             env=environment, capture_output=True, text=True, timeout=60)
        return run.stdout

    @staticmethod
    def size(turtle):
        width, height = re.search(r"nfo:width (\d+)", turtle), re.search(r"nfo:height (\d+)", turtle)
        return (int(width[1]), int(height[1])) if width and height else None

    def test_every_example_has_the_size_the_importer_reports(self):
        for name in sorted(os.listdir(EXAMPLES_DIR)):
            if name.endswith(".hdr"):
                continue
            path = os.path.join(EXAMPLES_DIR, name)
            info = subprocess.run([os.path.join(PREFIX, "bin", "gridinfo"), path], capture_output=True,
                                  text=True).stdout
            width, height = re.search(r"kMDItemPixelWidth = (\d+)", info), re.search(r"kMDItemPixelHeight = (\d+)", info)
            expected = (int(width[1]), int(height[1])) if width else None
            turtle = self.extract(path, self.environment)
            self.assertEqual(self.size(turtle), expected, name + "\n" + turtle)
            if expected:
                self.assertIn("nfo:Image", turtle, name)

    def test_grids_that_state_their_crs_are_placed_where_gridinfo_places_them(self):
        # An SRTM tile (WGS 84, from its name) and a USGS DEM in UTM on NAD27: PROJ works out
        # their place inside tracker-extract, under its system call filter. A grid that states
        # no CRS is placed nowhere.
        for name in ("N46E008.hgt", "mesa.dem", "hills.asc"):
            path = os.path.join(EXAMPLES_DIR, name)
            geo = json.loads(subprocess.run([os.path.join(PREFIX, "bin", "gridinfo"), "--geo", "--json", path],
                                            capture_output=True, text=True).stdout)
            turtle = self.extract(path, self.environment)
            found = {key: float(value) for key, value in re.findall(r"slo:(\w+) ([-0-9.e]+)", turtle)}
            if geo["wgs84_bounds"] is None:
                self.assertNotIn("slo:location", turtle, name)
                continue
            west, south, east, north = geo["wgs84_bounds"]
            self.assertIn("slo:location", turtle, name + "\n" + turtle)
            expected = {"latitude": (south + north) / 2, "longitude": (west + east) / 2,
                        "boundingLongitudeMin": west, "boundingLatitudeMin": south,
                        "boundingLongitudeMax": east, "boundingLatitudeMax": north}
            for key, value in expected.items():
                self.assertAlmostEqual(found.get(key, math.nan), value, places=6, msg=f"{name} {key}\n{turtle}")

    def test_a_grid_whose_header_begins_with_another_keyword_has_its_size(self):
        landlab = write(self.root, "landlab.asc", LANDLAB_GRID)
        self.assertEqual(self.size(self.extract(landlab, self.environment)), (3, 2))

    def test_a_tag_bomb_is_sized_in_a_small_address_space(self):
        # A TIFF directory that claims 2.5 GB of tags, named as a band raster: the extractor
        # process sizes it within 512 MB of address space.
        bomb = hostile.write_tag_bomb(os.path.join(self.root, "tags.bil"))
        run = subprocess.run(["prlimit", f"--as={512 << 20}", "dbus-run-session", "--", "tracker3", "extract", bomb,
                              "-o", "turtle"], env=self.environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(self.size(run.stdout), (10, 10), run.stdout + run.stderr)

    def test_other_files_are_left_to_the_other_extractors(self):
        broken = write(self.root, "broken.asc", BROKEN_HEADER)
        self.assertIsNone(self.size(self.extract(broken, self.environment)))
        # .asc is also PGP's armour: a signature is extracted as it is without grids.
        signature = write(self.root, "signature.asc", "-----BEGIN PGP SIGNATURE-----\n\nabc\n"
                          "-----END PGP SIGNATURE-----\n")
        words = write(self.root, "words.txt", "ncols are columns\n")
        for path in (signature, words):
            self.assertEqual(self.extract(path, self.environment), self.extract(path, self.plain), path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--kde-preview", help="the KIO preview program, when KDE's plug-ins are built")
    parser.add_argument("--gnome", action="store_true", help="GNOME's extract module is built")
    parser.add_argument("--python", action="store_true", help="the Python module is built")
    options, rest = parser.parse_known_args()
    BUILD, EXAMPLES_DIR = os.path.abspath(options.build), os.path.abspath(options.examples)
    KDE_PREVIEW, GNOME, PYTHON = options.kde_preview, options.gnome, options.python
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
