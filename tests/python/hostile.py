"""Files made to hurt a reader, written here for the tests of every host."""

import struct


def write_tag_bomb(path):
    """A TIFF of a 10 x 10 float image whose directory holds 40 unknown tags of 64 MiB each,
    all at one place of a sparse file: what libtiff would hold 2.5 GB to read."""
    entries = [(256, 4, 1, 10), (257, 4, 1, 10), (258, 3, 1, 32), (262, 3, 1, 1), (273, 4, 1, 4096),
               (279, 4, 1, 400), (339, 3, 1, 3)] + [(40000 + n, 1, (64 << 20) - 16, 4096) for n in range(40)]
    directory = struct.pack("<H", len(entries)) + b"".join(
        struct.pack("<HHIHH", tag, kind, count, value, 0) if kind == 3 else struct.pack("<HHII", tag, kind, count, value)
        for tag, kind, count, value in entries) + struct.pack("<I", 0)
    with open(path, "wb") as out:
        out.write(b"II*\0" + struct.pack("<I", 8) + directory)
        out.truncate(4096 + (64 << 20) - 16)
    return path
