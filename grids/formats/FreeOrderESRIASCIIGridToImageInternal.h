// The free-order ESRI ASCII header, for its tests.
#pragma once

#include <cstdint>
#include <optional>

#include "grids/input/Stream.h"

struct FreeOrderHeader {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    float nodata;  // -9999, the format's default, without a nodata_value line
    // ncols, nrows, three other keywords and maybe nodata_value last: the classic reader's
    // own order, whose files that reader has already answered for.
    bool classicOrder = false;
};

// Reads keyword lines from the stream's position, in any order and any letter case: ncols
// and nrows (required, at least 1), xllcorner or xllcenter, yllcorner or yllcenter,
// cellsize or dx and dy, nodata_value; each at most once, each with a number. The header
// ends at the first word that is a number ("nan" too), where the stream is left. Nothing
// for any other word, a keyword given twice, or a value that is no number.
std::optional<FreeOrderHeader> readFreeOrderHeader(Stream &stream);
