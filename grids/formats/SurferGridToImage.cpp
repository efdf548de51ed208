#include "grids/formats/SurferGridToImage.h"
#include "grids/decode/Refusal.h"

#include <bit>
#include <cstring>
#include <optional>

#include "grids/base/Arithmetic.h"
#include "grids/decode/Gray.h"
#include "grids/decode/KeptRows.h"
#include "grids/input/Text.h"

namespace {

// The host is asked whether the work is still wanted before every tenth file row.
constexpr std::int32_t kPollInterval = 10;

constexpr std::uint32_t kMagicText = 0x41415344;     // "DSAA"
constexpr std::uint32_t kMagicBinary6 = 0x42425344;  // "DSBB"
constexpr std::uint32_t kMagicBinary7 = 0x42525344;  // "DSRB"
constexpr std::uint32_t kTagGrid = 0x44495247;       // "GRID"
constexpr std::uint32_t kTagData = 0x41544144;       // "DATA"

// The fields of a grid section: two counts and eight doubles.
constexpr std::int32_t kGridFieldBytes = 72;

static_assert(std::endian::native == std::endian::little, "Surfer's numbers are read as the host stores them");

// A little-endian number of the file.
template <typename T>
bool readNumber(Stream &stream, T &value) {
    return stream.read(&value, sizeof value) == sizeof value;
}

std::optional<std::uint32_t> readMagic(Stream &stream) {
    std::uint32_t magic;
    if (!readNumber(stream, magic)) return std::nullopt;
    return magic;
}

// How kept values become gray: zmin and zmax from the header, the range between them held
// as a float, as the format's own software does. A header whose zmin and zmax are equal
// (a mask) draws its values 0 and its blanks white.
struct ValueRange {
    double zmin;
    double zmax;
    float range;

    ValueRange(double low, double high) : zmin(low), zmax(high), range(static_cast<float>(high - low)) {}

    // Whether the header's range holds the values: zmin up to zmax. Other headers give a
    // black image.
    static bool holds(double low, double high) { return low <= high; }

    // Values between zmin and zmax map linearly onto 0..255, in double precision.
    std::uint8_t gray(double value) const {
        if (range == 0.0f) return 0;
        return static_cast<std::uint8_t>(truncToInt32((value - zmin) / static_cast<double>(range) * 255.0));
    }
    // Text and binary 6: a value outside zmin..zmax is a blank.
    std::uint8_t grayOrBlank(double value) const { return value > zmax || value < zmin ? 255 : gray(value); }
};

// The output index of file row i's first kept cell, the bottom row of the image coming
// first in the file; the diagnostic and -1 when it lies outside the buffer, which the
// frame's sizes never let happen.
std::int64_t rowStart(const SamplingFrame &frame, std::int64_t i, const char *reader) {
    const std::int64_t index = std::int64_t{frame.width} * (frame.height - 1 - i / frame.step);
    if (index < 0 || static_cast<std::uint64_t>(index) >= frame.count) {
        printIndexDiagnostic(reader, static_cast<long>(index));
        return -1;
    }
    return index;
}

// Kept rows of binary values (float for binary 6, double for binary 7).
template <typename Value, typename ToGray>
GrayBuffer readBinaryRows(Stream &stream, const SamplingFrame &frame, const char *reader, ToGray toGray,
                          const DecodeRequest &request) {
    GrayBuffer gray = allocateArray<std::uint8_t>(frame.count);
    if (!gray) return nullptr;
    const KeptRows rows = KeptRows::consecutive(frame, sizeof(Value), kPollInterval);
    std::uint8_t *out = nullptr;
    const auto startRow = [&](std::int64_t i) {
        const std::int64_t start = rowStart(frame, i, reader);
        if (start < 0) return false;
        out = gray.get() + start;
        return true;
    };
    const bool read = readKeptRows(stream, rows, request, startRow, [&](const std::uint8_t *sample) {
        Value value;
        std::memcpy(&value, sample, sizeof value);
        *out++ = toGray(value);
    });
    return read ? std::move(gray) : nullptr;
}

// The walk through a binary 7 file's sections. It keeps its own count of the position, so
// that a file of endless tiny sections costs no system call per section. Every section
// moves the walk on by at least its 8-byte header, and none may lead back or past the end
// of the file: a walk through any file ends after at most a pass over it.
class SectionWalk {
public:
    // From the file's first byte.
    explicit SectionWalk(Stream &stream) : stream_(stream) {
        stream_.rewind();
        if (stream_.seek(0, SEEK_END)) length_ = stream_.tell();
        stream_.rewind();
    }

    template <typename T>
    bool read(T &value) {
        if (!readNumber(stream_, value)) return false;
        position_ += static_cast<std::int64_t>(sizeof value);
        return true;
    }

    // Passes over the next `bytes` of the file.
    bool skip(std::int64_t bytes) {
        if (bytes < 0 || length_ < 0 || position_ + bytes > length_) return false;
        if (bytes != 0 && !stream_.seek(bytes, SEEK_CUR)) return false;
        position_ += bytes;
        return true;
    }

private:
    Stream &stream_;
    std::int64_t position_ = 0;
    std::int64_t length_ = -1;
};

// A count of 32 bits as "%lu" gives it, taken as signed.
bool readTextCount(Stream &stream, std::int32_t &count) {
    std::uint32_t value;
    if (readUnsignedCount(stream, value) != Scan::value) return false;
    count = static_cast<std::int32_t>(value);
    return true;
}

// The variants' decoders, from the position after the magic. Each returns the gray buffer
// of the sampling rule (null on failure) and reports the grid's full size.
GrayBuffer readSurferASCIIGrid(Stream &stream, std::int32_t *columns, std::int32_t *rows,
                               const DecodeRequest &request) {
    std::int32_t width, height;
    double fields[6];  // x and y bounds, zmin, zmax
    if (!readTextCount(stream, width) || !readTextCount(stream, height)) return nullptr;
    for (double &field : fields) {
        if (stream.scanDouble(field) != Scan::value) return nullptr;
    }
    const double zmin = fields[4], zmax = fields[5];
    const std::optional<SamplingFrame> found = request.frame(width, height);
    if (!found) return nullptr;
    const SamplingFrame &frame = *found;
    *columns = width;
    *rows = height;
    request.noteValueRange(zmin, zmax);
    if (!ValueRange::holds(zmin, zmax)) return allocateZeroedArray<std::uint8_t>(frame.count);
    GrayBuffer gray = allocateArray<std::uint8_t>(frame.count);
    if (!gray) return nullptr;

    const ValueRange range(zmin, zmax);
    // One kept row's values, before they become gray.
    HeapArray<float> row = allocateArray<float>(static_cast<std::size_t>(frame.width));
    if (!row) return nullptr;
    NumberSkipper skipper;
    // Skipped numbers are not checked: a file whose text ends inside rows that are not
    // kept still decodes. Once the skips can only fail, the rest follows. A kept row is
    // read to its last kept value; the rest of it is passed over.
    const auto lastKept = static_cast<std::uint64_t>(frame.lastKeptColumn());
    std::size_t written = 0;
    for (std::int32_t i = 0; i < height; ++i) {
        if (i % kPollInterval == 0 && request.cancelled()) return nullptr;
        auto passed = static_cast<std::uint64_t>(width);
        if (i % frame.step == 0) {
            const std::int64_t start = rowStart(frame, i, "Surfer ASCII");
            if (start < 0) return nullptr;
            if (skipper.read(stream, 0, lastKept + 1, static_cast<std::uint64_t>(frame.step), row.get()) !=
                NumberSkipper::Result::passed) {
                return nullptr;
            }
            std::uint8_t *out = gray.get() + start;
            for (std::int32_t j = 0; j < frame.width; ++j) out[j] = range.grayOrBlank(row[static_cast<std::size_t>(j)]);
            written += static_cast<std::size_t>(frame.width);
            passed -= lastKept + 1;
        }
        if (passed > 0 && skipper.skip(stream, passed) != NumberSkipper::Result::passed) break;
    }
    return written == frame.count ? std::move(gray) : nullptr;
}

GrayBuffer readSurferBinary6(Stream &stream, std::int32_t *columns, std::int32_t *rows, const DecodeRequest &request) {
    std::int16_t width, height;
    double fields[6];  // x and y bounds, zmin, zmax
    if (!readNumber(stream, width) || !readNumber(stream, height)) return nullptr;
    for (double &field : fields) {
        if (!readNumber(stream, field)) return nullptr;
    }
    const double zmin = fields[4], zmax = fields[5];
    const std::optional<SamplingFrame> frame = request.frame(width, height);
    if (!frame) return nullptr;
    *columns = width;
    *rows = height;
    request.noteValueRange(zmin, zmax);
    if (!ValueRange::holds(zmin, zmax)) return allocateZeroedArray<std::uint8_t>(frame->count);
    const ValueRange range(zmin, zmax);
    return readBinaryRows<float>(
        stream, *frame, "Surfer 6", [&range](float value) { return range.grayOrBlank(value); }, request);
}

// What a binary 7 file's grid section holds.
struct GridSection {
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    double fields[8] = {};  // lower-left x and y, cell width and height, zmin, zmax, rotation, blank
};

// Walks the sections of a binary 7 file from its start to its grid section, whose counts
// it reads, and with `toData` on to the data section, reading the grid section's fields
// as it passes. The stream then stands at the data section's first value. Nothing when
// the sections end, are cut short, or lead back or past the end, or when the data section
// comes before any grid section.
std::optional<GridSection> walkSections(Stream &stream, bool toData) {
    SectionWalk walk(stream);
    GridSection grid;
    bool gridSeen = false;
    for (;;) {
        std::uint32_t tag;
        std::int32_t size;
        if (!walk.read(tag) || !walk.read(size)) return std::nullopt;
        if (tag == kTagGrid) {
            if (!walk.read(grid.rows) || !walk.read(grid.columns)) return std::nullopt;
            if (!toData) return grid;
            for (double &field : grid.fields) {
                if (!walk.read(field)) return std::nullopt;
            }
            if (size > kGridFieldBytes && !walk.skip(size - kGridFieldBytes)) return std::nullopt;
            gridSeen = true;
        } else if (tag == kTagData) {
            if (!gridSeen) return std::nullopt;
            return grid;
        } else if (!walk.skip(size)) {
            return std::nullopt;
        }
    }
}

GrayBuffer readSurferBinary7(Stream &stream, std::int32_t *columns, std::int32_t *rows, const DecodeRequest &request) {
    const std::optional<GridSection> grid = walkSections(stream, true);
    if (!grid) return nullptr;
    const std::optional<SamplingFrame> frame = request.frame(grid->columns, grid->rows);
    if (!frame) return nullptr;
    *columns = grid->columns;
    *rows = grid->rows;
    const double zmin = grid->fields[4];
    const double zmax = grid->fields[5];
    const double blank = grid->fields[7];
    request.noteValueRange(zmin, zmax);
    if (!ValueRange::holds(zmin, zmax)) return allocateZeroedArray<std::uint8_t>(frame->count);
    const ValueRange range(zmin, zmax);
    return readBinaryRows<double>(
        stream, *frame, "Surfer 7",
        [&range, blank](double value) { return value >= blank ? std::uint8_t{255} : range.gray(value); }, request);
}

}  // namespace

bool readSurferGridSize(Stream &stream, const char *, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<std::uint32_t> magic = readMagic(stream);
    std::int32_t width = 0, height = 0;
    if (magic == kMagicText || magic == kMagicBinary6 || magic == kMagicBinary7) refusal::recognised();
    if (magic == kMagicText) {
        if (!readTextCount(stream, width) || !readTextCount(stream, height)) return false;
    } else if (magic == kMagicBinary6) {
        // Signed, as the decoder reads them: counts of 0xFFFF (-1) or 40000 are no size of a
        // grid that can be drawn.
        std::int16_t shortWidth, shortHeight;
        if (!readNumber(stream, shortWidth) || !readNumber(stream, shortHeight)) return false;
        width = shortWidth;
        height = shortHeight;
    } else if (magic == kMagicBinary7) {
        const std::optional<GridSection> grid = walkSections(stream, false);
        if (!grid) return false;
        width = grid->columns;
        height = grid->rows;
    } else {
        return false;
    }
    if (width < 1 || height < 1) return false;
    *columns = width;
    *rows = height;
    return true;
}

GrayImageRef readSurferGridImage(Stream &stream, const char *, const DecodeRequest &request) {
    const std::optional<std::uint32_t> magic = readMagic(stream);
    std::int32_t columns = 0, rows = 0;
    GrayBuffer gray;
    if (magic == kMagicText || magic == kMagicBinary6 || magic == kMagicBinary7) refusal::recognised();
    if (magic == kMagicText) {
        gray = readSurferASCIIGrid(stream, &columns, &rows, request);
    } else if (magic == kMagicBinary6) {
        gray = readSurferBinary6(stream, &columns, &rows, request);
    } else if (magic == kMagicBinary7) {
        gray = readSurferBinary7(stream, &columns, &rows, request);
    }
    const std::optional<SamplingFrame> frame = request.frame(columns, rows);
    if (!gray || !frame) return nullptr;
    return createGrayScaleImage(std::move(gray), frame->width, frame->height);
}

void readSurferGridFacts(Stream &stream, const char *, GridFacts &facts) {
    // Surfer's blank: the value its text and binary 6 grids hold where there is no data.
    constexpr double kSurferBlank = 1.70141e38;
    const std::optional<std::uint32_t> magic = readMagic(stream);
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    if (magic == kMagicText || magic == kMagicBinary6) {
        std::int32_t width = 0, height = 0;
        std::int16_t shortWidth = 0, shortHeight = 0;
        if (magic == kMagicText ? !readTextCount(stream, width) || !readTextCount(stream, height)
                                : !readNumber(stream, shortWidth) || !readNumber(stream, shortHeight)) {
            return;
        }
        for (double *field : {&xlo, &xhi, &ylo, &yhi}) {
            if (magic == kMagicText ? stream.scanDouble(*field) != Scan::value : !readNumber(stream, *field)) return;
        }
        facts.nodata = kSurferBlank;
    } else if (magic == kMagicBinary7) {
        const std::optional<GridSection> grid = walkSections(stream, true);
        if (!grid) return;
        xlo = grid->fields[0];
        ylo = grid->fields[1];
        xhi = xlo + grid->fields[2] * (facts.columns - 1);
        yhi = ylo + grid->fields[3] * (facts.rows - 1);
        facts.nodata = grid->fields[7];
    } else {
        return;
    }
    if (facts.columns < 2 || facts.rows < 2) {
        facts.noGeoreference = "a grid of one row or column has no cell size";
        return;
    }
    const double dx = (xhi - xlo) / (facts.columns - 1);
    const double dy = (ylo - yhi) / (facts.rows - 1);
    Georeference georeference;
    georeference.transform = {xlo - dx / 2, dx, 0.0, yhi - dy / 2, 0.0, dy};
    georeference.registration = Registration::point;
    georeference.source = "header";
    if (!isUsableTransform(georeference.transform)) {
        facts.noGeoreference = "its header's x and y ranges give no cell size";
        return;
    }
    facts.georeference = std::move(georeference);
}
