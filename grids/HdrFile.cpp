#include "grids/HdrFile.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "grids/Arithmetic.h"
#include "grids/File.h"
#include "grids/strlwr.h"

namespace {

// What a value read did: stored it, met text that is no value (the field keeps its value),
// or met the end of the input.
enum class Read { stored, skipped, ended };

Read outcome(int result) { return result == EOF ? Read::ended : result == 1 ? Read::stored : Read::skipped; }

Read readCount(Stream &stream, std::uint32_t &field) {
    unsigned long value;
    const Read read = outcome(stream.scanUnsignedLong(value));
    if (read == Read::stored) field = toUInt32(value);
    return read;
}

// Bits to whole bytes, on the 32-bit product the header's sizes define.
std::uint32_t bytesForBits(std::uint32_t bits) { return (bits >> 3) + ((bits & 7) != 0 ? 1 : 0); }

// Reads the value of `keyword` into the header; a token that is no keyword has the rest of
// its line passed over.
Read readValue(Stream &stream, const char *keyword, BILHeader &header) {
    if (std::strcmp(keyword, "nrows") == 0) return readCount(stream, header.nrows);
    if (std::strcmp(keyword, "ncols") == 0) return readCount(stream, header.ncols);
    if (std::strcmp(keyword, "nbands") == 0) return readCount(stream, header.nbands);
    if (std::strcmp(keyword, "nbits") == 0) {
        short bits;
        const Read read = outcome(stream.scanShort(bits));
        if (read == Read::stored) header.nbits = bits;
        return read;
    }
    if (std::strcmp(keyword, "byteorder") == 0) {
        char order[2];
        const Read read = outcome(stream.scanToken(order, 1));
        if (read == Read::stored) header.byteorder = order[0] == 'M' || order[0] == 'm' ? 1 : 0;
        return read;
    }
    if (std::strcmp(keyword, "layout") == 0) {
        char layout[4];
        const Read read = outcome(stream.scanToken(layout, 3));
        if (read == Read::stored) {
            strlwr(layout);
            if (std::strcmp(layout, "bil") == 0) header.layout = kLayoutBIL;
            if (std::strcmp(layout, "bip") == 0) header.layout = kLayoutBIP;
            if (std::strcmp(layout, "bsq") == 0) header.layout = kLayoutBSQ;
        }
        return read;
    }
    if (std::strcmp(keyword, "skipbytes") == 0) return readCount(stream, header.skipbytes);
    if (std::strcmp(keyword, "cellsize") == 0) {
        double cellSize;
        const Read read = outcome(stream.scanDouble(cellSize));
        if (read != Read::ended) {
            header.nbits = 32;
            header.layout = kLayoutFloatGrid;
        }
        return read;
    }
    if (std::strcmp(keyword, "bandrowbytes") == 0) return readCount(stream, header.bandrowbytes);
    if (std::strcmp(keyword, "totalrowbytes") == 0) return readCount(stream, header.totalrowbytes);
    if (std::strcmp(keyword, "bandgapbytes") == 0) return readCount(stream, header.bandgapbytes);
    if (std::strncmp(keyword, "nodata", 6) == 0) {
        float nodata;
        const Read read = outcome(stream.scanFloat(nodata));
        if (read == Read::stored) header.nodata = nodata;
        return read;
    }
    discardLine(stream);
    return Read::skipped;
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
    char keyword[14];
    while (stream.scanToken(keyword, 13) != EOF) {
        if (readValue(stream, strlwr(keyword), header) == Read::ended) return false;
    }
    deriveRowSizes(header);
    return true;
}
