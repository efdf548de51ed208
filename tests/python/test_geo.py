"""Where grids lie, from Python: grids.info, the index's fields and its STAC catalogue,
validated offline against the STAC and projection-extension schemas kept beside this file."""

import builtins
import json
import math
import os
import pathlib
import shutil
import subprocess

import jsonschema
import pytest

import grids
from conftest import BIN, SOURCE, sample_files
from grids import index

SCHEMAS = pathlib.Path(__file__).parent / "stac-schemas"


def gridinfo_geo(path):
    run = subprocess.run([str(BIN / "gridinfo"), "--geo", "--json", str(path)], capture_output=True, text=True)
    return json.loads(run.stdout)


COMPANIONS = (".hdr", ".prj", ".blw", ".wld")


@pytest.mark.parametrize("path", [p for p in sample_files() if p.suffix.lower() not in COMPANIONS],
                         ids=lambda p: p.name)
def test_info_says_what_gridinfo_says(path):
    try:
        info = grids.info(path)
    except grids.GridError:
        assert gridinfo_geo(path)["georeference_problem"]
        return
    assert grids.info(path, confined=True) == info
    expected = gridinfo_geo(path)
    for name, value in expected.items():
        if name in info:
            if name == "nodata" and value == "nan":
                assert math.isnan(info[name])
            else:
                assert info[name] == value, name
    if info["geotransform"] is None:
        assert info["transform"] is None and info["wgs84_bounds"] is None
    else:
        x0, dx, rx, y0, ry, dy = info["geotransform"]
        assert tuple(info["transform"])[:6] == (dx, rx, x0, ry, dy, y0)


def test_info_of_a_located_grid():
    info = grids.info(SOURCE / "examples" / "mesa.dem")
    assert (info["columns"], info["rows"]) == (120, 160)
    assert info["epsg"] == 26713 and info["crs_name"] == "NAD27 / UTM zone 13N"
    assert info["registration"] == "point" and info["units"] == "metres"
    west, south, east, north = info["wgs84_bounds"]
    assert west < east and south < north and -105 < west < -104 and 37 < south < 38
    import affine

    assert info["transform"] == affine.Affine(30.0, 0.0, 544005.0, 0.0, -30.0, 4104795.0)
    # rasterio's way of turning a cell into a place.
    assert info["transform"] * (0, 0) == (544005.0, 4104795.0)


def test_info_without_affine(monkeypatch):
    real = builtins.__import__

    def no_affine(name, *arguments, **keywords):
        if name == "affine":
            raise ImportError("no affine here")
        return real(name, *arguments, **keywords)

    monkeypatch.setattr(builtins, "__import__", no_affine)
    info = grids.info(SOURCE / "examples" / "hills.asc")
    assert info["transform"] == (30.0, 0.0, 500000.0, 0.0, -30.0, 4103600.0)


def test_info_refuses_what_read_refuses(tmp_path):
    text = tmp_path / "notes.asc"
    text.write_text("not a grid\n")
    with pytest.raises(grids.GridError, match="no reader recognises its content"):
        grids.info(text)
    with pytest.raises(FileNotFoundError):
        grids.info(tmp_path / "missing.asc")


def test_a_nan_nodata_is_a_float():
    info = grids.info(SOURCE / "tests" / "fixtures" / "float-nan.flt")
    assert isinstance(info["nodata"], float) and math.isnan(info["nodata"])


def validator_of(schema_name):
    """A validator of the schema named by its $id, its references found among the copies."""
    store = {}
    for path in SCHEMAS.rglob("*.json"):
        schema = json.loads(path.read_text())
        store[schema["$id"].rstrip("#")] = schema
    schema = store[schema_name]
    resolver = jsonschema.RefResolver(base_uri=schema_name, referrer=schema, store=store)
    return jsonschema.Draft7Validator(schema, resolver=resolver)


ITEM = "https://schemas.stacspec.org/v1.0.0/item-spec/json-schema/item.json"
COLLECTION = "https://schemas.stacspec.org/v1.0.0/collection-spec/json-schema/collection.json"
PROJECTION = "https://stac-extensions.github.io/projection/v1.1.0/schema.json"


@pytest.fixture
def placed_archive(tmp_path):
    """Grids that lie somewhere, one that lies nowhere it says, one across the antimeridian,
    and a file that is no grid."""
    root = tmp_path / "archive"
    root.mkdir()
    for name in ("mesa.dem", "hills.asc", "lakes.e00", "ridge.bil", "ridge.hdr"):
        shutil.copy(SOURCE / "examples" / name, root / name)
    for name in ("geo-antimeridian.tif", "geo-utm10.asc", "geo-utm10.prj", "S12E130.hgt"):
        shutil.copy(SOURCE / "tests" / "fixtures" / name, root / name)
    (root / "notes.txt").write_text("not a grid\n")
    return root


def test_the_index_is_a_stac_catalogue_that_validates(placed_archive, tmp_path):
    out = tmp_path / "index"
    summary = index.run([str(placed_archive)], str(out), size=64, workers=1, progress=False, stac=True)
    records = {record["path"]: record for record in map(json.loads, (out / "index.jsonl").read_text().splitlines())}
    grid_records = [record for record in records.values() if record["outcome"] == "grid"]
    assert summary.items == len(grid_records) == 7
    collection = json.loads((out / "collection.json").read_text())
    validator_of(COLLECTION).validate(collection)
    item_validator, projection_validator = validator_of(ITEM), validator_of(PROJECTION)
    items = {}
    for link in collection["links"]:
        if link["rel"] != "item":
            continue
        document = json.loads((out / link["href"]).read_text())
        item_validator.validate(document)
        projection_validator.validate(document)
        items[os.path.basename(document["assets"]["data"]["href"])] = document
        # Links lead back to the collection; the thumbnail is the one the index drew.
        folder = (out / link["href"]).parent
        assert all((folder / other["href"]).resolve() == (out / "collection.json").resolve()
                   for other in document["links"])
        assert (folder / document["assets"]["thumbnail"]["href"]).is_file()
        assert document["assets"]["thumbnail"]["roles"] == ["thumbnail"]
    assert sorted(items) == sorted(os.path.basename(record["path"]) for record in grid_records)

    mesa = items["mesa.dem"]
    record = records[str(placed_archive / "mesa.dem")]
    assert mesa["bbox"] == record["wgs84_bounds"] and mesa["geometry"]["type"] == "Polygon"
    properties = mesa["properties"]
    assert properties["proj:epsg"] == 26713 and properties["proj:shape"] == [160, 120]
    assert properties["proj:transform"] == [30.0, 0.0, 544005.0, 0.0, -30.0, 4104795.0]
    assert properties["proj:bbox"] == record["bounds"]
    assert properties["proj:wkt2"].startswith("PROJCRS[\"NAD27 / UTM zone 13N\"")
    # An unlocated grid: no geometry, no bbox, never a place guessed from its numbers.
    hills = items["hills.asc"]
    assert hills["geometry"] is None and "bbox" not in hills and hills["properties"]["proj:epsg"] is None
    assert hills["properties"]["proj:transform"] == [30.0, 0.0, 500000.0, 0.0, -30.0, 4103600.0]
    # Across the antimeridian: a bbox with west above east, and two polygons.
    crossing = items["geo-antimeridian.tif"]
    west, _, east, _ = crossing["bbox"]
    assert west > east and crossing["geometry"]["type"] == "MultiPolygon"
    assert crossing["assets"]["data"]["type"] == "image/tiff; application=geotiff"
    # A grid's companions are its assets too.
    assert {asset["href"] for asset in items["ridge.bil"]["assets"].values() if asset["roles"] == ["metadata"]} == \
        {str(placed_archive / "ridge.hdr")}
    spatial = collection["extent"]["spatial"]["bbox"][0]
    assert spatial[0] == -180 and spatial[2] == 180  # the antimeridian's grid spans it


def test_the_catalogue_follows_the_index(placed_archive, tmp_path):
    out = tmp_path / "index"
    index.run([str(placed_archive)], str(out), size=64, workers=1, progress=False, stac=True)
    item_files = sorted((out / "items").rglob("*.json"))
    stamps = {path: path.stat().st_mtime_ns for path in item_files}
    # A file gone takes its item along; an unchanged one's item is not written again; a lost
    # item (a stop between a line and its item) is written again.
    (placed_archive / "S12E130.hgt").unlink()
    lost = item_files[0]
    lost.unlink()
    summary = index.run([str(placed_archive)], str(out), size=64, workers=1, progress=False, stac=True)
    assert summary.items == 6
    remaining = sorted((out / "items").rglob("*.json"))
    assert len(remaining) == 6
    for path in remaining:
        if path in stamps and path != lost:
            assert path.stat().st_mtime_ns == stamps[path], path
    collection = json.loads((out / "collection.json").read_text())
    assert sum(link["rel"] == "item" for link in collection["links"]) == 6
    assert not any("S12E130" in json.dumps(json.loads(path.read_text())) for path in remaining)


def test_index_lines_without_place_fields_are_read_again(placed_archive, tmp_path):
    out = tmp_path / "index"
    index.run([str(placed_archive)], str(out), size=64, workers=1, progress=False)
    lines = (out / "index.jsonl").read_text().splitlines()
    # A line an older version wrote, before the place fields.
    older = [json.loads(line) for line in lines]
    for record in older:
        for name in index.GEO_FIELDS:
            record.pop(name)
    (out / "index.jsonl").write_text("".join(json.dumps(record) + "\n" for record in older))
    summary = index.run([str(placed_archive)], str(out), size=64, workers=1, progress=False)
    assert summary.done == len(lines) and summary.unchanged == 0
