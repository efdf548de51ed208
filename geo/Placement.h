// Where a grid lies, worked out from what its file states (GridFacts) with PROJ: the CRS
// the file names, as WKT 2 and an EPSG code, and the grid's outer edges in its own
// coordinates and in WGS 84. Safe on any number of threads (each has PROJ's context of its
// own); writes nothing to standard output or error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "grids/georef/GridFacts.h"

struct Placement {
    // The grid's outer edges in its own coordinates: min x, min y, max x, max y.
    std::array<double, 4> bounds{};
    // The CRS, when the file states one PROJ reads: WKT 2 (2019) on one line, its name, and
    // its EPSG code (the one stated, or the single one PROJ finds equivalent to it).
    std::string crsWkt;
    std::string crsName;
    std::optional<std::int32_t> epsg;
    // West, south, east, north in degrees (west above east: across the antimeridian); none
    // without a CRS, or for a CRS of another body than the Earth.
    std::optional<std::array<double, 4>> wgs84Bounds;
    // Why there is no CRS or no WGS 84 bounds although the file stated a CRS.
    std::string problem;
};

// The placement of a grid of `columns` x `rows` cells with `georeference`.
Placement placeGrid(const Georeference &georeference, std::int32_t columns, std::int32_t rows);

// Why this process cannot place grids (PROJ cannot make WGS 84 from its database: no
// proj-data, PROJ_DATA leading elsewhere); empty when it can. What a grid's placing then
// says would be of the machine, not of the grid.
std::string placingProblem();

// Where a grid lies on the Earth, as a desktop's search stores it: the centre of its WGS 84
// bounds and the bounds (west above east across the antimeridian).
struct EarthLocation {
    double latitude = 0;
    double longitude = 0;
    std::array<double, 4> bounds{};  // west, south, east, north
};

// The location of the grid at `path` (a path or a file URL) read as `contentType`, from its
// headers and the files beside it: bounded as the importer's size probes are, for indexers
// that place files in their own process. None for a file that is no grid, or a grid that
// states no CRS.
std::optional<EarthLocation> locateGrid(const char *path, const char *contentType);
