"""The archive index as a STAC catalogue: a Collection and one Item a drawn grid.

Written beside the index (DIR/collection.json, DIR/items/XX/ID.json) from its lines, as a
self-contained catalogue in STAC's terms: every link between its documents is relative, so
the folder may be moved or served as it is; the assets (the grids and their companions)
keep their absolute paths. Items follow STAC 1.0.0 with the projection extension 1.1.0
(whose proj:epsg is an integer or null). A grid that states no CRS is an unlocated Item:
geometry null and no bbox, never a place guessed from its numbers.
"""

from __future__ import annotations

import contextlib
import datetime
import json
import os
import urllib.parse
from typing import AbstractSet, Dict, Iterable, List

STAC_VERSION = "1.0.0"
PROJECTION = "https://stac-extensions.github.io/projection/v1.1.0/schema.json"
COLLECTION_NAME = "collection.json"
ITEMS = "items"
COLLECTION_ID = "grids-index"

# The data asset's media type by format code: STAC's own for GeoTIFF, ours for the others.
_MEDIA_TYPES = {
    "geotiff": "image/tiff; application=geotiff",
    "esri-ascii": "text/x-esri-ascii-grid",
    "esri-ascii-free-order": "text/x-esri-ascii-grid",
    "band-raster": "application/x-band-raster",
    "envi": "application/x-band-raster",
    "esri-float": "application/x-esri-float-grid",
    "srtm": "application/x-srtm-height-tile",
    "surfer": "application/x-surfer-grid",
    "usgs-dem": "application/x-usgs-dem",
    "pgm": "image/x-portable-graymap",
    "pgm-netpbm": "image/x-portable-graymap",
    "e00-grid": "application/x-esri-e00",
}


def item_id(thumbnail: str) -> str:
    """An Item's id: the hash of its file's path that names its thumbnail (no ':' or '/')."""
    return os.path.splitext(os.path.basename(thumbnail))[0]


def item_name(identifier: str) -> str:
    """Where an Item lies under the index's folder, in 256 folders as the thumbnails do."""
    return os.path.join(ITEMS, identifier[:2], identifier + ".json")


def _datetime(mtime_ns: int) -> str:
    moment = datetime.datetime.fromtimestamp(mtime_ns / 1e9, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def _geometry(bounds: List[float]) -> dict:
    """The WGS 84 box as GeoJSON: split in two at the antimeridian when west lies east of east."""
    west, south, east, north = bounds

    def ring(w: float, e: float) -> list:
        return [[[w, south], [e, south], [e, north], [w, north], [w, south]]]

    if west <= east:
        return {"type": "Polygon", "coordinates": ring(west, east)}
    return {"type": "MultiPolygon", "coordinates": [ring(west, 180.0), ring(-180.0, east)]}


def _href(path: str, start: str) -> str:
    """A link from the document in `start` (a folder under the index) to `path` under it."""
    return urllib.parse.quote(os.path.relpath(path, start).replace(os.sep, "/"))


def _file_href(path: str) -> str:
    """A file's absolute path as a URI reference: its bytes, percent-encoded where they must be."""
    return urllib.parse.quote(os.fsencode(path))


def item(record: dict) -> dict:
    """The Item of one index line of a drawn grid."""
    identifier = item_id(record["thumbnail"])
    folder = os.path.dirname(item_name(identifier))
    transform = record.get("geotransform")
    properties: Dict[str, object] = {
        "datetime": _datetime(record["mtime_ns"]),
        "title": os.path.basename(os.fsdecode(record["path"])),
        "proj:epsg": record.get("epsg"),
        "proj:shape": [record["rows"], record["columns"]],
    }
    if record.get("crs_wkt"):
        properties["proj:wkt2"] = record["crs_wkt"]
    if transform is not None:
        x0, dx, rx, y0, ry, dy = transform
        properties["proj:transform"] = [dx, rx, x0, ry, dy, y0]
        properties["proj:bbox"] = record["bounds"]
    assets = {
        "data": {"href": _file_href(record["path"]),
                 "type": _MEDIA_TYPES.get(record.get("code") or "", "application/octet-stream"),
                 "title": record.get("format"), "roles": ["data"]},
        "thumbnail": {"href": _href(record["thumbnail"], folder), "type": "image/png", "roles": ["thumbnail"]},
    }
    for number, companion in enumerate(record.get("companions") or [], start=1):
        assets[f"companion-{number}"] = {"href": _file_href(companion), "roles": ["metadata"],
                                         "title": os.path.basename(os.fsdecode(companion))}
    collection = _href(COLLECTION_NAME, folder)
    document = {
        "type": "Feature",
        "stac_version": STAC_VERSION,
        "stac_extensions": [PROJECTION],
        "id": identifier,
        "geometry": None,
        "properties": properties,
        "links": [{"rel": rel, "href": collection, "type": "application/json"}
                  for rel in ("root", "parent", "collection")],
        "assets": assets,
        "collection": COLLECTION_ID,
    }
    if record.get("wgs84_bounds") is not None:
        document["geometry"] = _geometry(record["wgs84_bounds"])
        document["bbox"] = record["wgs84_bounds"]
    return document


def _overall(boxes: List[List[float]]) -> List[float]:
    """The box around every Item's; across the antimeridian, the whole span of longitudes."""
    if not boxes:
        return [-180.0, -90.0, 180.0, 90.0]
    south = min(box[1] for box in boxes)
    north = max(box[3] for box in boxes)
    if any(box[0] > box[2] for box in boxes):
        return [-180.0, south, 180.0, north]
    return [min(box[0] for box in boxes), south, max(box[2] for box in boxes), north]


def collection(items: List[dict]) -> dict:
    boxes = [document["bbox"] for document in items if "bbox" in document]
    times = sorted(document["properties"]["datetime"] for document in items)
    return {
        "type": "Collection",
        "stac_version": STAC_VERSION,
        "stac_extensions": [],
        "id": COLLECTION_ID,
        "title": "Grids",
        "description": "The grids of an archive as grids.index found them. An Item's datetime is its file's "
                       "modification time (grids carry no time of acquisition); Items of grids that state no "
                       "CRS have no geometry.",
        "license": "proprietary",
        "extent": {"spatial": {"bbox": [_overall(boxes)]},
                   "temporal": {"interval": [[times[0] if times else None, times[-1] if times else None]]}},
        "links": [{"rel": "root", "href": f"./{COLLECTION_NAME}", "type": "application/json"}]
                 + [{"rel": "item", "href": "./" + item_name(document["id"]), "type": "application/geo+json"}
                    for document in items],
    }


def _write_whole(path: str, document: dict) -> None:
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    temporary = f"{path}.{os.getpid()}.part"
    with open(temporary, "w", encoding="ascii") as out:
        json.dump(document, out, separators=(",", ":"))
    os.replace(temporary, path)


def write_catalogue(folder: str, records: Iterable[dict], fresh: AbstractSet[str]) -> int:
    """Writes the catalogue of the index's `records` in `folder`: an Item for each drawn grid
    whose line is `fresh` (written by this run) or that has none yet (a stopped run's), the
    Collection, and no Item of a line that is gone. Returns how many Items it holds."""
    documents = []
    kept = set()
    for record in records:
        if record.get("outcome") != "grid" or not record.get("thumbnail"):
            continue
        document = item(record)
        name = item_name(document["id"])
        kept.add(name)
        path = os.path.join(folder, name)
        if record["path"] in fresh or not os.path.exists(path):
            _write_whole(path, document)
        documents.append(document)
    for parent, _, names in os.walk(os.path.join(folder, ITEMS)):
        for name in names:
            path = os.path.join(parent, name)
            if name.endswith(".part") or os.path.relpath(path, folder) not in kept:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(path)
    _write_whole(os.path.join(folder, COLLECTION_NAME), collection(documents))
    return len(documents)
