#include "grids/formats/HdrFile.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "grids/georef/Companions.h"
#include "grids/input/CharClass.h"
#include "grids/input/Files.h"
#include "grids/input/Text.h"

namespace {

// Bits to whole bytes, on the 32-bit product the header's sizes define.
std::uint32_t bytesForBits(std::uint32_t bits) { return (bits >> 3) + ((bits & 7) != 0 ? 1 : 0); }

// Reads the value of `keyword` into the header: a value, text that is no value (the field
// keeps its value) or the end of the input. A token that is no keyword has the rest of its
// line passed over.
Scan readValue(Stream &stream, std::string_view keyword, BILHeader &header) {
    if (keyword == "nrows") return readUnsignedCount(stream, header.nrows);
    if (keyword == "ncols") return readUnsignedCount(stream, header.ncols);
    if (keyword == "nbands") return readUnsignedCount(stream, header.nbands);
    if (keyword == "nbits") {
        short bits;
        const Scan read = stream.scanShort(bits);
        if (read == Scan::value) header.nbits = bits;
        return read;
    }
    if (keyword == "byteorder") {
        char order[2];
        const Scan read = stream.scanToken(order, 1);
        if (read == Scan::value) header.byteorder = order[0] == 'M' || order[0] == 'm' ? 1 : 0;
        return read;
    }
    if (keyword == "layout") {
        char layout[4];
        const Scan read = stream.scanToken(layout, 3);
        if (read == Scan::value) {
            strlwr(layout);
            if (std::strcmp(layout, "bil") == 0) header.layout = kLayoutBIL;
            if (std::strcmp(layout, "bip") == 0) header.layout = kLayoutBIP;
            if (std::strcmp(layout, "bsq") == 0) header.layout = kLayoutBSQ;
        }
        return read;
    }
    if (keyword == "skipbytes") return readUnsignedCount(stream, header.skipbytes);
    if (keyword == "cellsize") {
        double cellSize;
        const Scan read = stream.scanDouble(cellSize);
        if (read != Scan::end) {
            header.nbits = 32;
            header.layout = kLayoutFloatGrid;
        }
        return read;
    }
    if (keyword == "bandrowbytes") return readUnsignedCount(stream, header.bandrowbytes);
    if (keyword == "totalrowbytes") return readUnsignedCount(stream, header.totalrowbytes);
    if (keyword == "bandgapbytes") return readUnsignedCount(stream, header.bandgapbytes);
    if (keyword.starts_with("nodata")) {
        float nodata;
        const Scan read = stream.scanFloat(nodata);
        if (read == Scan::value) header.nodata = nodata;
        return read;
    }
    discardLine(stream);
    return Scan::noValue;
}

// The row sizes the file left out (0 counts as left out). The products wrap in 32 bits, as
// the header's sizes are defined; a decoder checks them before it relies on them.
void deriveRowSizes(BILHeader &header) {
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(header.nbits));
    if (header.layout == kLayoutBIL && header.bandrowbytes == 0) {
        header.bandrowbytes = bytesForBits(header.ncols * bits);
    }
    if (header.totalrowbytes == 0) {
        if (header.layout == kLayoutBIL) header.totalrowbytes = header.nbands * header.bandrowbytes;
        if (header.layout == kLayoutBIP) header.totalrowbytes = bytesForBits(header.ncols * header.nbands * bits);
    }
    if (header.layout != kLayoutBSQ) header.bandgapbytes = 0;
}

}  // namespace

bool readHeaderFile(Stream &stream, BILHeader &header) {
    header = BILHeader{};
    // A value that is not there ends the header; one that does not parse leaves its field.
    const bool whole = readKeywordLines(
        stream, 13, [&](std::string_view keyword) { return readValue(stream, keyword, header) != Scan::end; });
    if (!whole) return false;
    deriveRowSizes(header);
    return true;
}

void readHdrGridFacts(const char *path, GridFacts &facts) {
    Stream stream = openCompanionFile(path, "hdr");
    if (!stream) return;
    const std::optional<std::string> text = readCompanionText(stream, static_cast<std::size_t>(kMaxCompanionSize));
    if (!text) return;
    Stream header = Stream::ofText(*text);
    LowerLeft lowerLeft;
    // GDAL's defaults, which a header that states nothing else keeps.
    double ulxmap = 0.5, ulymap = 0.5, xdim = 1.0, ydim = 1.0;
    bool upperLeft = false, arcInfoKeywords = false;
    readKeywordLines(header, 31, [&](std::string_view keyword) {
        double value = 0;
        const auto number = [&] { return header.scanDouble(value) == Scan::value && std::isfinite(value); };
        if (keyword == "projection") {
            arcInfoKeywords = true;
            discardLine(header);
        } else if (keyword == "ulxmap" || keyword == "ulymap" || keyword == "xdim" || keyword == "ydim") {
            if (!number()) return true;
            (keyword == "ulxmap" ? ulxmap : keyword == "ulymap" ? ulymap : keyword == "xdim" ? xdim : ydim) = value;
            upperLeft = true;
        } else if (keyword == "nodata" || keyword == "nodata_value") {
            // NaN too: GDAL writes "nan" for float grids whose cells without data are NaN.
            if (header.scanDouble(value) == Scan::value && !std::isinf(value)) facts.nodata = value;
        } else if (lowerLeft.take(keyword, std::numeric_limits<double>::quiet_NaN())) {
            // A position key without a number places nothing.
            if (number()) lowerLeft.take(keyword, value);
        } else {
            discardLine(header);
        }
        return true;
    });
    std::optional<Georeference> georeference;
    if (lowerLeft.any()) {
        if (!lowerLeft.cellSize && !lowerLeft.dx) lowerLeft.cellSize = xdim;
        georeference = georeferenceOf(lowerLeft, facts.rows);
    } else if (upperLeft && !(ulxmap == 0.5 && ulymap == 0.5 && xdim == 1.0 && ydim == 1.0)) {
        Georeference placed;
        placed.transform = northUp(ulxmap - xdim / 2, ulymap + ydim / 2, xdim, ydim);
        placed.source = "header";
        if (isUsableTransform(placed.transform)) georeference = placed;
    }
    if (!georeference) {
        if (const auto transform = readWorldFileBeside(path, true)) {
            georeference = Georeference{};
            georeference->transform = *transform;
            georeference->source = "world file";
        }
    }
    if (!georeference) {
        if (lowerLeft.any() || upperLeft) facts.noGeoreference = "its header gives no whole position and cell size";
        return;
    }
    readPrjBeside(path, *georeference);
    if (georeference->crs.kind == CrsStatement::Kind::none && georeference->crsProblem.empty() && arcInfoKeywords) {
        bool arcSeconds = false;
        CrsStatement crs = parsePrjText(*text, georeference->crsProblem, &arcSeconds);
        if (crs.kind != CrsStatement::Kind::none) {
            crs.source = ".hdr";
            georeference->crs = std::move(crs);
            if (arcSeconds) {
                for (double &number : georeference->transform) number /= 3600.0;
            }
        }
    }
    facts.georeference = std::move(georeference);
}
