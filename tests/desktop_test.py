#!/usr/bin/python3
"""The desktop integration through the real components that use it: the install layout,
the MIME types in a shared MIME database built by update-mime-database and read by GIO,
and the thumbnailer run by Debian's tumbler daemon over a private D-Bus session.

Usage: desktop_test.py --build BUILD --examples DIR [unittest options]"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

BUILD = EXAMPLES_DIR = PREFIX = None
MULTIARCH = subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True).stdout.strip()
TUMBLERD = f"/usr/lib/{MULTIARCH}/tumbler-1/tumblerd"

# Each example, its MIME type, and whether the thumbnailer draws it (PGM images keep the
# desktop's own image thumbnailer).
FORMATS = [
    ("hills.asc", "application/x-esri-ascii-grid", True),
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


def setUpModule():
    global PREFIX
    PREFIX = tempfile.mkdtemp(prefix="grids-install-")
    subprocess.run(["cmake", "--install", BUILD, "--prefix", PREFIX], check=True, stdout=subprocess.DEVNULL)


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
            "bin/gridinfo", "bin/grid2png", "lib/grids/libgridsplatform.so",
            "lib/grids/GridImporter.mdimporter/Contents/Info.plist",
            "lib/grids/GridImporter.mdimporter/Contents/MacOS/GridImporter",
            "share/mime/packages/grids.xml", "share/thumbnailers/grids.thumbnailer",
            "share/man/man1/gridinfo.1", "share/man/man1/grid2png.1",
            f"lib/{MULTIARCH}/qt5/plugins/kf5/kfilemetadata/gridsextractor.so",
        ]
        for name in expected:
            self.assertTrue(os.path.isfile(os.path.join(PREFIX, name)), name)

    def test_installed_tools_find_their_bundle(self):
        run = subprocess.run([os.path.join(PREFIX, "bin", "gridinfo"), os.path.join(EXAMPLES_DIR, "hills.asc")],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("kMDItemPixelWidth = 160", run.stdout)

    def test_manual_pages_render(self):
        for page in ("gridinfo.1", "grid2png.1"):
            run = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z",
                                  os.path.join(PREFIX, "share", "man", "man1", page)],
                                 capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stderr), (0, ""), page)

    def test_thumbnailer_entry_names_every_grid_type(self):
        with open(os.path.join(PREFIX, "share", "thumbnailers", "grids.thumbnailer")) as f:
            entry = f.read()
        self.assertIn("Exec=grid2png --size %s %u %o\n", entry)
        types = next(l for l in entry.splitlines() if l.startswith("MimeType=")).split("=", 1)[1].split(";")
        self.assertEqual(sorted(t for t in types if t), sorted({t for _, t, drawn in FORMATS if drawn}))


class PackageTest(unittest.TestCase):
    """make package: .debs of the install tree under /usr (grids, and grids-kde with the
    extractor, so that other desktops need no Qt), with their dependencies."""

    def test_packages_hold_the_install_tree_and_name_their_dependencies(self):
        with tempfile.TemporaryDirectory() as folder:
            subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", folder],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            packages = {}
            for name in os.listdir(folder):
                if name.endswith(".deb"):
                    path = os.path.join(folder, name)
                    field = lambda key: subprocess.run(["dpkg-deb", "-f", path, key], check=True,
                                                       capture_output=True, text=True).stdout.strip()
                    listing = subprocess.run(["dpkg-deb", "--contents", path], check=True, capture_output=True,
                                             text=True).stdout
                    files = [line.split()[-1][len("./usr/"):] for line in listing.splitlines() if not line.endswith("/")]
                    packages[field("Package")] = (path, field("Depends"), files)
            self.assertEqual(sorted(packages), ["grids", "grids-kde"])
            packaged = sorted(f for _, _, files in packages.values() for f in files)
            installed = sorted(os.path.relpath(os.path.join(top, name), PREFIX)
                               for top, _, names in os.walk(PREFIX) for name in names)
            self.assertEqual(packaged, installed)
            for package, needed, unwanted in [
                ("grids", ["libisal2", "libplist3", "libstdc++6", "shared-mime-info"], ["libqt5core5a"]),
                ("grids-kde", ["grids (= ", "libkf5filemetadata3", "libqt5core5a"], []),
            ]:
                depends = packages[package][1]
                for name in needed:
                    self.assertIn(name, depends, package)
                for name in unwanted:
                    self.assertNotIn(name, depends, package)
            # Unpacked, the tools find the platform library and the bundle where they are.
            root = os.path.join(folder, "root")
            subprocess.run(["dpkg-deb", "-x", packages["grids"][0], root], check=True)
            run = subprocess.run([os.path.join(root, "usr", "bin", "gridinfo"), os.path.join(EXAMPLES_DIR, "hills.asc")],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)


class MimeTest(unittest.TestCase):
    def test_types_as_gio_sees_them(self):
        with tempfile.TemporaryDirectory() as root:
            environment = mime_database(root)
            files = os.path.join(root, "files")
            os.makedirs(files)
            # .asc is also the extension of PGP armoured text: the content decides.
            cases = [(os.path.join(EXAMPLES_DIR, name), mime) for name, mime, _ in FORMATS] + [
                (self.write(files, "upper.asc", "NCOLS 2\nNROWS 1\nXLLCORNER 0\nYLLCORNER 0\nCELLSIZE 1\n1 2\n"),
                 "application/x-esri-ascii-grid"),
                (self.write(files, "signature.asc", "-----BEGIN PGP SIGNATURE-----\n\nabc\n"
                            "-----END PGP SIGNATURE-----\n"), "application/pgp-signature"),
                (self.write(files, "key.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nabc\n"
                            "-----END PGP PUBLIC KEY BLOCK-----\n"), "application/pgp-keys"),
                (self.write(files, "surfer.dat", "DSAA\n2 2\n0 1\n0 1\n0 1\n0 1\n0 1\n"), "application/x-surfer-grid"),
            ]
            for path, expected in cases:
                self.assertEqual(content_type(path, environment), expected, os.path.basename(path))

    @staticmethod
    def write(folder, name, text):
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        return path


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
        files = [(os.path.join(EXAMPLES_DIR, name), mime) for name, mime, drawn in FORMATS if drawn]
        uris = ["file://" + path for path, _ in files]
        signals = self.queue(uris, [mime for _, mime in files])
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

    def test_a_grid_that_cannot_be_read_leaves_no_thumbnail(self):
        broken = os.path.join(self.root, "broken.asc")
        with open(broken, "w") as f:
            f.write("ncols 4\nnrows 4\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2 x\n")
        uri = "file://" + broken
        signals = self.queue([uri], ["application/x-esri-ascii-grid"])
        failed = [values[1] for signal, values in signals if signal == "Error"]
        self.assertEqual(failed, [[uri]], signals)
        self.assertFalse(os.path.exists(self.thumbnail_path(uri)))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--examples", required=True)
    options, rest = parser.parse_known_args()
    BUILD, EXAMPLES_DIR = os.path.abspath(options.build), os.path.abspath(options.examples)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
