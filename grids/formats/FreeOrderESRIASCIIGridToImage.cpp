/*
 * Parses a grid header whose keyword lines may come in any order, then leaves the cells to the
 * shared ASCII grid reader. The size probe and the decoder both begin with the same header parse,
 * which leaves the stream at the first cell, so whatever reads cells must follow it directly. The
 * probe goes on to check that the first cell is a number, while the decoder turns down headers in
 * the classic order.
 */
#include "grids/formats/FreeOrderESRIASCIIGridToImage.h"
#include "grids/decode/Refusal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "grids/decode/Gray.h"
#include "grids/formats/ESRIASCIIGridToImageInternal.h"
#include "grids/formats/FreeOrderESRIASCIIGridToImageInternal.h"
#include "grids/input/CharClass.h"
#include "grids/input/Text.h"
#include "grids/input/strlwr.h"

namespace {

// The header's keywords, each with the slot it fills: the two spellings of a corner fill
// one slot, and cellsize fills those of dx and dy.
enum Slot : unsigned { kColumns = 1, kRows = 2, kX = 4, kY = 8, kDX = 16, kDY = 32, kNodata = 64 };
struct Keyword {
    std::string_view name;
    unsigned slots;
};
// Names are in lower case because each word is lowered before it is compared.
constexpr std::array kKeywords{
    Keyword{"ncols", kColumns},       Keyword{"nrows", kRows},  Keyword{"xllcorner", kX},
    Keyword{"xllcenter", kX},         Keyword{"yllcorner", kY}, Keyword{"yllcenter", kY},
    Keyword{"cellsize", kDX | kDY},   Keyword{"dx", kDX},       Keyword{"dy", kDY},
    Keyword{"nodata_value", kNodata},
};

// Longer than any keyword: a longer word is none.
constexpr int kTokenWidth = 15;

// A word that the C library reads whole as a number ("nan", "inf"): a cell, not a keyword.
bool isNumber(std::string_view word) {
    double value;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be used up: "nan" passes, but "nano" stops after three letters and
    // fails.
    return error == std::errc() && end == word.data() + word.size();
}

}  // namespace

std::optional<FreeOrderHeader> readFreeOrderHeader(Stream &stream) {
    FreeOrderHeader header;
    header.nodata = kDefaultNodataValue;
    unsigned seen = 0;
    // Seven places are enough, since each accepted keyword claims at least one of the seven slots
    // not yet seen.
    unsigned order[7];  // the slots of the first keywords, in the file's order
    std::size_t count = 0;
    while (overreadWhiteChars(stream)) {
        const int c = stream.getChar();
        stream.ungetChar(c);
        if (!ascii::isLetter(c)) break;  // a cell's number
        // Kept so that a word such as "nan" can be handed back and read again as the first cell.
        const std::int64_t start = stream.tell();
        char token[kTokenWidth + 1];
        if (start < 0 || stream.scanToken(token, kTokenWidth) != Scan::value) return std::nullopt;
        const std::string_view word(strlwr(token));
        const Keyword *keyword = nullptr;
        for (const Keyword &candidate : kKeywords) {
            if (candidate.name == word) keyword = &candidate;
        }
        if (keyword == nullptr) {
            if (!isNumber(word) || !stream.seek(start, SEEK_SET)) return std::nullopt;
            break;
        }
        // Any shared slot counts as a repeat: cellsize after dx is refused because both fill kDX,
        // as is xllcenter after xllcorner.
        if ((seen & keyword->slots) != 0) return std::nullopt;
        seen |= keyword->slots;
        if (count < std::size(order)) order[count] = keyword->slots;
        ++count;
        Scan read;
        double coordinate;
        if (keyword->slots == kColumns || keyword->slots == kRows) {
            read = readStrictCount(stream, keyword->slots == kColumns ? header.columns : header.rows);
        } else if (keyword->slots == kNodata) {
            read = stream.scanFloat(header.nodata);
        } else {
            // Read only to step past it and to require a number; the coordinate is not kept.
            read = stream.scanDouble(coordinate);
        }
        if (read != Scan::value) return std::nullopt;
    }
    if ((seen & (kColumns | kRows)) != (kColumns | kRows) || header.columns < 1 || header.rows < 1) {
        return std::nullopt;
    }
    // The count is tested first, so the entries of order read here have been filled. ncols, nrows,
    // xllcorner, yllcorner, cellsize gives 5 and is classic; with dx and dy in place of cellsize
    // it gives 6 with kDY last, and is not.
    header.classicOrder = (count == 5 || (count == 6 && order[5] == kNodata)) && order[0] == kColumns &&
                          order[1] == kRows &&
                          std::none_of(order + 2, order + 5, [](unsigned slots) { return slots == kNodata; });
    return header;
}

bool readFreeOrderESRIASCIIGridSize(Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<FreeOrderHeader> header = readFreeOrderHeader(stream);
    if (!header) return false;
    refusal::recognised();
    // A grid holds at least its first value, a number as the decoder reads it.
    if (!atWholeNumber(stream)) {
        refusal::refuse(kRefusalRead, kFirstCellNoNumber);
        return false;
    }
    *columns = header->columns;
    *rows = header->rows;
    return true;
}

// The cell reader gets the file's full counts because it applies the sampling itself; the frame
// made here supplies the size of the resulting image.
GrayImageRef readFreeOrderESRIASCIIGridImage(Stream &stream, const char *, const DecodeRequest &request) {
    const std::optional<FreeOrderHeader> header = readFreeOrderHeader(stream);
    if (!header || header->classicOrder) return nullptr;
    refusal::recognised();
    const std::optional<SamplingFrame> frame = request.frame(header->columns, header->rows);
    if (!frame) return nullptr;
    return createGrayScaleImage(readESRIASCIIGrid(stream, header->columns, header->rows, request, header->nodata),
                                frame->width, frame->height);
}
