// The .hdr text file beside a band raster (BIL, BIP, BSQ) or an ESRI float grid: keyword
// lines in any order and case, each keyword followed by its value.
#pragma once

#include <cstdint>
#include <string_view>

#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "grids/input/strlwr.h"

// Layout codes.
constexpr std::int32_t kLayoutBIL = 1;
constexpr std::int32_t kLayoutBIP = 2;
constexpr std::int32_t kLayoutBSQ = 3;
// A header with a cellsize line: an ESRI float grid's, whose 32-bit samples are not read here.
constexpr std::int32_t kLayoutFloatGrid = 4;

struct BILHeader {
    std::uint32_t nrows = 0;
    std::uint32_t ncols = 0;
    std::uint32_t nbands = 1;
    std::int16_t nbits = 8;
    std::uint8_t byteorder = 0;  // 1: most significant byte first
    std::int32_t layout = kLayoutBIL;
    std::uint32_t skipbytes = 0;
    std::uint32_t bandrowbytes = 0;   // one band of one row
    std::uint32_t totalrowbytes = 0;  // one row, all bands
    std::uint32_t bandgapbytes = 0;
    float nodata = -9999.0f;

    bool operator==(const BILHeader &) const = default;
};

// Parses the header from the stream's start into `header`, filling defaults and deriving
// the row sizes the file leaves out. False when the input ends where a value is due; the
// fields then hold what was read so far, nothing derived.
bool readHeaderFile(Stream &stream, BILHeader &header);

// The walk over a .hdr that both its readers make: tokens of at most `width` characters
// (1 to 31), lower-cased, each handed to `onKeyword`, which reads the keyword's value from
// the stream (or passes over the rest of the line of a token it does not know) and says
// whether to go on. True when the tokens ran out, false when onKeyword stopped the walk.
template <typename OnKeyword>
bool readKeywordLines(Stream &stream, int width, OnKeyword onKeyword) {
    char token[32];
    while (stream.scanToken(token, width) == Scan::value) {
        if (!onKeyword(std::string_view(strlwr(token)))) return false;
    }
    return true;
}

// Where the grid at `path` lies, as its .hdr, world file and .prj say (a band raster's or a
// float grid's, which GDAL reads alike): the header's ULXMAP, ULYMAP, XDIM and YDIM (the
// upper-left cell's centre and the cell size, of which a header that gives only the
// defaults 0.5, 0.5, 1, 1 places nothing) or its xll/yll keys and cellsize; else the world
// file; the .prj beside it, else ArcInfo's keywords in the .hdr itself (WorldClim writes
// them there). Its nodata value too.
void readHdrGridFacts(const char *path, GridFacts &facts);
