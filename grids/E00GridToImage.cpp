#include "grids/E00GridToImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "e00compr.h"
#include "grids/Arithmetic.h"
#include "grids/ESRIASCIIGridToImage.h"
#include "grids/ReadRaster.h"

namespace {

struct ReaderCloser {
    void operator()(E00Reader reader) const { E00ReadClose(reader); }
};
using ReaderHandle = std::unique_ptr<_E00ReadInfo, ReaderCloser>;

// Installed at every call: the library's one error handler belongs to the whole process.
ReaderHandle openReader(const char *path) {
    CPLSetErrorHandler([](CPLErr errorClass, int errorNumber, const char *message) {
        e00GridErrorHandler(static_cast<int>(errorClass), errorNumber, message);
    });
    return ReaderHandle(path != nullptr ? E00ReadOpen(path) : nullptr);
}

struct GridHeader {
    std::int32_t columns;
    std::int32_t rows;
    float nodata;
};

// The grid header line and the three lines after it (cell size and corners).
std::optional<GridHeader> readGridHeader(E00Reader reader) {
    if (!searchGRD(reader)) return std::nullopt;
    const char *line = E00ReadNextLine(reader);
    long columns, rows;
    float nodata;
    if (line == nullptr || std::sscanf(line, "%ld%ld%*d%f", &columns, &rows, &nodata) != 3) return std::nullopt;
    for (int skipped = 0; skipped < 3; ++skipped) {
        if (E00ReadNextLine(reader) == nullptr) return std::nullopt;
    }
    return GridHeader{clampToInt32(columns), clampToInt32(rows), nodata};
}

}  // namespace

void e00GridErrorHandler(int, int, const char *) {}

bool searchGRD(E00Reader reader) {
    for (const char *line; (line = E00ReadNextLine(reader)) != nullptr;) {
        if (std::strncmp(line, "GRD", 3) == 0) return true;
    }
    return false;
}

bool isValidE00GridValue(float value, float nodata) { return value > nodata && static_cast<double>(value) > -1e36; }

bool readE00GridSize(const char *path, std::int32_t *columns, std::int32_t *rows) {
    const ReaderHandle reader = openReader(path);
    if (!reader || !searchGRD(reader.get())) return false;
    const char *line = E00ReadNextLine(reader.get());
    long width, height;
    if (line == nullptr || std::sscanf(line, "%ld%ld", &width, &height) != 2) return false;
    *columns = clampToInt32(width);
    *rows = clampToInt32(height);
    return true;
}

GrayImageRef readE00GridToImage(Stream &, const char *path, RequestRef previewRequest, RequestRef thumbnailRequest) {
    const ReaderHandle reader = openReader(path);
    if (!reader) return nullptr;
    const std::optional<GridHeader> header = readGridHeader(reader.get());
    if (!header || !isGridSize(header->columns, header->rows)) return nullptr;
    const std::int32_t step = sampleDist(header->columns, header->rows);
    const std::int32_t width = resampledWidth(header->columns, header->rows);
    const std::int32_t height = resampledHeight(header->columns, header->rows);
    const std::size_t count = *cellCount(width, height);
    HeapArray<float> values = allocateArray<float>(count);
    if (!values) return nullptr;
    // Cells that no line reaches, when the lines run out early, are without data.
    std::fill(values.get(), values.get() + count, header->nodata);

    float minimum = 2147483648.0f;
    float maximum = -2147483648.0f;
    std::size_t stored = 0;
    bool linesLeft = true;
    for (std::int32_t j = 0; j < header->rows && linesLeft; ++j) {
        if (j % 10 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        const bool keptRow = j % step == 0;
        // Every row starts on a line of its own; values left on its last line are dropped.
        for (std::int32_t i = 0; i < header->columns;) {
            const char *line = E00ReadNextLine(reader.get());
            if (line == nullptr) {
                linesLeft = false;
                break;
            }
            float read[5];
            const int found = std::sscanf(line, "%f%f%f%f%f", &read[0], &read[1], &read[2], &read[3], &read[4]);
            for (int v = 0; v < found && i < header->columns; ++v, ++i) {
                if (!keptRow || i % step != 0) continue;
                if (stored == count) {
                    printIndexDiagnostic("E00 Grid", static_cast<long>(count + 1));
                    return nullptr;
                }
                const float value = read[v];
                if (!isValidE00GridValue(value, header->nodata)) {
                    values[stored++] = header->nodata;
                    continue;
                }
                values[stored++] = value;
                if (value < minimum) minimum = value;
                if (value > maximum) maximum = value;
            }
        }
    }
    GrayBuffer gray = scaleE00FloatToByte(values.get(), minimum, maximum, width, height, header->nodata);
    return createGrayScaleImage(std::move(gray), width, height);
}

GrayBuffer scaleE00FloatToByte(const float *values, float minimum, float maximum, std::int32_t width,
                               std::int32_t height, float nodata) {
    // The same mapping as the ESRI ASCII grid's.
    return scaleFloatToByte(values, minimum, maximum, width, height, nodata);
}
