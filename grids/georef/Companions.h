// The georeference a grid's companions give: the .prj that ArcGIS and ArcInfo write beside
// a grid, and the world file that places an image.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"

// What a .prj says: ESRI's or OGC's WKT as it stands, or the keywords ArcInfo wrote
// ("Projection UTM", "Zone 10", "Datum NAD27", "Units METERS") turned into an EPSG code or
// a PROJ string. `problem` says why there is none when the text states a CRS that is not
// read here. `arcSeconds` is set when a geographic CRS counts in seconds of arc
// ("Units DS"): the grid's numbers are then seconds, not degrees.
CrsStatement parsePrjText(std::string_view text, std::string &problem, bool *arcSeconds = nullptr);

// The CRS of the .prj beside `path` (its last extension replaced by .prj, in the path's
// case, then in the other), into `georeference`: its crs, or its crsProblem when a .prj is
// there and cannot be read. A geographic .prj in seconds of arc turns the transform into
// degrees.
void readPrjBeside(const char *path, Georeference &georeference);

// A world file's six lines: A (x size), D and B (rotations), E (y size), C and F (the
// centre of the upper-left cell). None when it holds fewer than six numbers or places
// nothing.
std::optional<std::array<double, 6>> parseWorldFile(std::string_view text);

// The transform of the world file beside `path`: those named after its extension
// (worldFileExtensions: .blw, .bilw, .biw beside .bil), then .wld, or .wld alone when
// `derived` is false (as PGM images have it). The first that is there is the one read.
std::optional<std::array<double, 6>> readWorldFileBeside(const char *path, bool derived);

// Reads at most `limit` bytes of a companion text from `stream`'s position; none when there
// is more.
std::optional<std::string> readCompanionText(Stream &stream, std::size_t limit);
