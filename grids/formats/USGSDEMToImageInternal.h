// The header and field readers of the USGS DEM decoder, for its tests.
#pragma once

#include <cstdint>
#include <optional>

#include "grids/input/Stream.h"

// What the type A record gives.
struct DEMHeader {
    std::int32_t columns = 0;  // profiles
    std::int32_t rows = 0;
    double minimum = 0.0;  // elevations, in the file's unit
    double maximum = 0.0;
    long dataPosition = 0;  // the offset after the rows and columns fields
    std::int32_t elevationUnits = 0;
    std::int32_t southEdge = 0;
    double rowSpacing = 0.0;
    double elevationResolution = 0.0;
    // Where it lies: the planimetric reference system (0 geographic, 1 UTM, 2 State Plane,
    // 3 to 20 other projections), its zone, the ground unit (0 radians, 1 feet, 2 metres,
    // 3 seconds of arc) and the x resolution.
    std::int32_t referenceSystem = 0;
    std::int32_t zone = 0;
    std::int32_t groundUnits = 0;
    double columnSpacing = 0.0;
};

// Reads the type A record: nothing unless its codes lie in their ranges and every field it
// needs was read.
std::optional<DEMHeader> readUSGSDEMHeader(Stream &stream);

// One FORTRAN real field: 24 characters, whose 'D' or 'd' is the exponent letter wherever
// it stands. False, leaving `target` as it was, at the end of input or when the field
// holds no number.
bool read_dem_double(Stream &stream, double *target);
