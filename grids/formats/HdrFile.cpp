#include "grids/formats/HdrFile.h"

#include <cstring>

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
