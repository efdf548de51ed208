"""Writes USGS DEM files as the USGS and the converters of others have written them: a type A
record, then one type B record per profile, in 1024-character records. Used by the example,
test fixture and benchmark scripts."""
import math


def fortran(value, exponent_digits=2):
    """A D24.15 field: one digit before the point, 15 after, 'D', a sign and the exponent."""
    if value == 0:
        mantissa, exponent = 0.0, 0
    else:
        text = f"{value:.15E}"
        mantissa, exponent = float(text.split("E")[0]), int(text.split("E")[1])
    return f"{mantissa:.15f}D{exponent:+0{exponent_digits + 1}d}".rjust(24)


def resolution(value, style):
    """An E12.6 field, or as some writers have it: 'D' exponents, or plain blank-padded."""
    if style == "F":
        return f"{value:12.1f}"
    exponent = math.floor(math.log10(value)) + 1
    text = f"{value / 10 ** exponent:.6f}E{exponent:+03d}"
    return (text.replace("E", "D") if style == "D" else text).rjust(12)


def records(text, line_end):
    """Cuts a record's text into 1024-character blocks, each followed by `line_end`."""
    blocks = [text[i:i + 1024].ljust(1024) for i in range(0, max(len(text), 1), 1024)]
    return "".join(block + line_end for block in blocks)


def write_dem(path, profiles, *, south, west, spacing=(3.0, 3.0, 1.0), reference_system=0, zone=0,
              elevation_units=2, rows_field=1, line_end="", exponent_digits=2, resolution_style="E",
              name="GRIDS SAMPLE"):
    """`profiles`: one (first_row, [elevation or None, ...]) a column, west to east; each
    column's elevations run from `first_row` northwards. None is a void (-32767)."""
    xres, yres, zres = spacing
    columns = len(profiles)
    rows = max(first + len(values) for first, values in profiles)
    # Elevations are stored as whole multiples of the z resolution; the range is theirs.
    profiles = [(first, [None if v is None else round(v / zres) * zres for v in values]) for first, values in profiles]
    data = [v for _, values in profiles for v in values if v is not None]
    low, high = min(data), max(data)
    east, north = west + (columns - 1) * xres, south + (rows - 1) * yres
    f = lambda v: fortran(v, exponent_digits)
    a = name.ljust(144)[:144]
    a += f"{1:6d}{1:6d}{reference_system:6d}{zone:6d}" + "".join(f(0.0) for _ in range(15))
    ground_units = 3 if reference_system == 0 else 2  # arc-seconds or metres
    a += f"{ground_units:6d}{elevation_units:6d}{4:6d}"
    for x, y in ((west, south), (west, north), (east, north), (east, south)):
        a += f(x) + f(y)
    a += f(low) + f(high) + f(0.0) + f"{0:6d}"
    a += "".join(resolution(r, resolution_style) for r in spacing)
    a += f"{rows_field:6d}{columns:6d}"
    out = records(a, line_end)
    for k, (first, values) in enumerate(profiles):
        present = [v for v in values if v is not None] or [0]
        b = f"{1:6d}{k + 1:6d}{len(values):6d}{1:6d}"
        b += f(west + k * xres) + f(south + first * yres) + f(0.0) + f(min(present)) + f(max(present))
        raw = ["-32767" if v is None else f"{round(v / zres):6d}" for v in values]
        # 146 elevations in the first block, 170 in each after it, each block padded to 1024.
        blocks, i = [b + "".join(raw[:146])], 146
        while i < len(raw):
            blocks.append("".join(raw[i:i + 170]))
            i += 170
        out += "".join(records(block, line_end) for block in blocks)
    with open(path, "w", newline="") as file:
        file.write(out)
