#include "grids/E00GridToImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "e00compr.h"
#include "grids/Arithmetic.h"
#include "grids/ESRIASCIIGridToImage.h"
#include "grids/ReadRaster.h"
#include "grids/TextInput.h"

namespace {

// e00compr's reader over a stream that is already open: the library asks for source
// lines through callbacks, so the file is opened once, as a regular file, every byte
// comes through the stream, and no path ever reaches the library's messages.
class E00Source {
public:
    explicit E00Source(Stream &stream) : stream_(stream) {
        // The library's error state is per thread; its handler is installed at every call.
        CPLSetErrorHandler([](CPLErr errorClass, int errorNumber, const char *message) {
            e00GridErrorHandler(static_cast<int>(errorClass), errorNumber, message);
        });
        reader_ = E00ReadCallbackOpen(this, readSourceLine, rewindSource);
        // The library looks for the first line that is not blank and rewinds. When the
        // file ended first, nothing after the first line can start a section: declined
        // now, instead of read a second time.
        if (reader_ != nullptr && endedBeforeRewind_) close();
    }
    ~E00Source() { close(); }
    E00Source(const E00Source &) = delete;
    E00Source &operator=(const E00Source &) = delete;

    explicit operator bool() const { return reader_ != nullptr; }
    E00Reader reader() const { return reader_; }

private:
    void close() {
        E00ReadClose(reader_);
        reader_ = nullptr;
    }

    // One source line as fgets(line, E00_READ_BUF_SIZE, file) gives it, which is how the
    // library reads a file it opens itself: up to and including the line feed, at most
    // E00_READ_BUF_SIZE - 1 characters; null at the end of input.
    static const char *readSourceLine(void *context) {
        auto &source = *static_cast<E00Source *>(context);
        if (source.stream_.readLine(source.line_, sizeof source.line_) == 0) {
            source.ended_ = true;
            return nullptr;
        }
        return source.line_;
    }

    static void rewindSource(void *context) {
        auto &source = *static_cast<E00Source *>(context);
        source.endedBeforeRewind_ = source.ended_;
        source.ended_ = false;
        source.stream_.rewind();
    }

    Stream &stream_;
    E00Reader reader_ = nullptr;
    bool ended_ = false;
    bool endedBeforeRewind_ = false;
    char line_[E00_READ_BUF_SIZE];
};

struct GridHeader {
    std::int32_t columns;
    std::int32_t rows;
    float nodata;
};

// The grid header line, "%ld%ld%*d%f", and the three lines after it (cell size and
// corners). Numbers are read as the C locale writes them, whatever the host's locale.
std::optional<GridHeader> readGridHeader(E00Reader reader, TextInput &text) {
    if (!searchGRD(reader)) return std::nullopt;
    const char *line = E00ReadNextLine(reader);
    if (line == nullptr || !text.assign(line)) return std::nullopt;
    long columns, rows;
    float nodata;
    if (text.scanLong(columns) != 1 || text.scanLong(rows) != 1 || text.skipInt(0) != 1 ||
        text.scanFloat(nodata) != 1) {
        return std::nullopt;
    }
    for (int skipped = 0; skipped < 3; ++skipped) {
        if (E00ReadNextLine(reader) == nullptr) return std::nullopt;
    }
    return GridHeader{clampToInt32(columns), clampToInt32(rows), nodata};
}

// The values of one line, as "%f%f%f%f%f" reads them: up to five, up to the first text
// that is no number.
int readLineValues(const char *line, TextInput &text, float (&values)[5]) {
    if (!text.assign(line)) return 0;
    int found = 0;
    while (found < 5 && text.scanFloat(values[found]) == 1) ++found;
    return found;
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
    Stream stream = Stream::open(path);
    if (!stream) return false;
    E00Source source(stream);
    if (!source || !searchGRD(source.reader())) return false;
    const char *line = E00ReadNextLine(source.reader());
    TextInput text;
    long width, height;
    if (line == nullptr || !text.assign(line) || text.scanLong(width) != 1 || text.scanLong(height) != 1) {
        return false;
    }
    *columns = clampToInt32(width);
    *rows = clampToInt32(height);
    return true;
}

GrayImageRef readE00GridToImage(Stream &stream, const char *, RequestRef previewRequest, RequestRef thumbnailRequest) {
    E00Source source(stream);
    if (!source) return nullptr;
    E00Reader reader = source.reader();
    TextInput text;
    const std::optional<GridHeader> header = readGridHeader(reader, text);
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
            const char *line = E00ReadNextLine(reader);
            if (line == nullptr) {
                linesLeft = false;
                break;
            }
            float read[5];
            const int found = readLineValues(line, text, read);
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
