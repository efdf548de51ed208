// What gridinfo --geo, the Python module and the archive index report of where a grid lies
// and what it holds: one set of fields, under one set of names, made in one place.
#pragma once

#include <nlohmann/json.hpp>

#include "grids/georef/GridFacts.h"

// The fields of a grid's facts, placed with PROJ (placeGrid): "columns", "rows",
// "geotransform" (GDAL's six numbers), "registration" ("area" or "point"), "bounds" (min x,
// min y, max x, max y), "cell_size", "crs_wkt" (WKT 2), "crs_name", "epsg",
// "wgs84_bounds" (west, south, east, north), "value_range" (min, max), "nodata" ("nan" for
// NaN), "units", "georeference_source", "crs_source" and "georeference_problem" (why there
// is no georeference, CRS or WGS 84 bounds where the file tried to give one). Null for
// whatever the grid does not say.
nlohmann::json geoFields(const GridFacts &facts);
