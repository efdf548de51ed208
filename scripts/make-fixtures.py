#!/usr/bin/env python3
"""Writes the real-style USGS DEM files in tests/fixtures/ (run once; the results are
committed). Each holds the elevation 1000 + 10 k + r (metres, or feet where the file says
so) at profile k, row r, so that a test can tell every cell; the tests know the layout
told here."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from usgsdem import write_dem  # noqa: E402

OUT = os.path.join(HERE, "..", "tests", "fixtures")
os.makedirs(OUT, exist_ok=True)


def profiles(columns, rows, first=lambda k: 0, short=lambda k: 0, void=lambda k, r: False):
    """Profile k covers rows first(k) .. rows - 1 - short(k)."""
    return [(first(k), [None if void(k, r) else 1000 + 10 * k + r for r in range(first(k), rows - short(k))])
            for k in range(columns)]


# A 1-degree model in arc-seconds, as the USGS distributed them: a line feed after every
# 1024-character record, E exponents in the resolution fields, one void.
write_dem(os.path.join(OUT, "one-degree-lf.dem"), profiles(30, 200, void=lambda k, r: (k, r) == (4, 7)),
          south=129600, west=-432000, line_end="\n", name="ONE DEGREE SAMPLE, LINE FEEDS")

# A 7.5-minute model in UTM metres as an SDTS conversion writes it: CRLF after each record,
# three-digit exponents (the 'D' one place early), 'D' in the resolution fields, and
# profiles that start and end at different rows, as a quadrangle's edges cut the grid.
write_dem(os.path.join(OUT, "utm-sdts-crlf.dem"),
          profiles(24, 40, first=lambda k: k % 4, short=lambda k: k % 3),
          south=4100010, west=544020, spacing=(30.0, 30.0, 1.0), reference_system=1, zone=13,
          line_end="\r\n", exponent_digits=3, resolution_style="D", name="UTM SDTS CRLF")

# An old model in feet with no line feeds at all and blank-padded resolution fields.
write_dem(os.path.join(OUT, "old-feet-blank.dem"), profiles(16, 300, void=lambda k, r: r == 299),
          south=129600, west=-432000, elevation_units=1, resolution_style="F", name="OLD FEET BLANK")
