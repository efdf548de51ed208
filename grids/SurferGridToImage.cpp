#include "grids/SurferGridToImage.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "grids/Arithmetic.h"
#include "grids/File.h"
#include "grids/ReadRaster.h"
#include "grids/RowReader.h"

namespace {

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
// as a float, as the format's own software does.
struct ValueRange {
    double zmin;
    double zmax;
    float range;

    ValueRange(double low, double high) : zmin(low), zmax(high), range(static_cast<float>(high - low)) {}

    // Values between zmin and zmax map linearly onto 0..255, in double precision.
    std::uint8_t gray(double value) const {
        return static_cast<std::uint8_t>(truncToInt32((value - zmin) / static_cast<double>(range) * 255.0));
    }
    // Text and binary 6: a value outside zmin..zmax is a blank.
    std::uint8_t grayOrBlank(double value) const { return value > zmax || value < zmin ? 255 : gray(value); }
};

// The frame every variant shares: the sampling rule for the grid's size, and the output
// row of each kept file row, which the bottom row of the image comes first in.
struct Frame {
    std::int32_t step;
    std::int32_t width;
    std::int32_t height;
    std::size_t count;

    Frame(std::int32_t columns, std::int32_t rows)
        : step(sampleDist(columns, rows)),
          width(resampledWidth(columns, rows)),
          height(resampledHeight(columns, rows)),
          count(*cellCount(width, height)) {}

    // The output index of file row i's first kept cell; the diagnostic and -1 when it lies
    // outside the buffer, which the sizes above never let happen.
    std::int64_t rowStart(std::int32_t i, const char *reader) const {
        const std::int64_t index = std::int64_t{width} * (height - 1 - i / step);
        if (index < 0 || static_cast<std::uint64_t>(index) >= count) {
            printIndexDiagnostic(reader, static_cast<long>(index));
            return -1;
        }
        return index;
    }
};

// Kept rows of binary values (float for binary 6, double for binary 7), each file row read
// through one window and the rows between kept ones passed over with one seek.
template <typename Value, typename ToGray>
GrayBuffer readBinaryRows(Stream &stream, std::int32_t columns, std::int32_t rows, const char *reader, ToGray toGray,
                          RequestRef previewRequest, RequestRef thumbnailRequest) {
    const Frame frame(columns, rows);
    const std::uint64_t rowBytes = std::uint64_t{sizeof(Value)} * static_cast<std::uint32_t>(columns);
    GrayBuffer gray = allocateArray<std::uint8_t>(frame.count);
    RowReader row(stream, rowBytes, std::uint64_t{sizeof(Value)} * static_cast<std::uint32_t>(frame.step));
    if (!gray || !row) return nullptr;
    // At most 858993 rows of 16 GiB: well inside 64 bits.
    const auto skippedBytes = static_cast<std::int64_t>(rowBytes * static_cast<std::uint32_t>(frame.step - 1));
    for (std::int32_t i = 0; i < rows; i += frame.step) {
        if (i % 10 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        const std::int64_t start = frame.rowStart(i, reader);
        if (start < 0) return nullptr;
        std::uint8_t *out = gray.get() + start;
        const bool read = row.read([&](const std::uint8_t *sample) {
            Value value;
            std::memcpy(&value, sample, sizeof value);
            *out++ = toGray(value);
        });
        if (!read) return nullptr;
        row.skip(skippedBytes);
    }
    return gray;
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

// A count of 32 bits as "%lu" gives it.
bool readTextCount(Stream &stream, std::int32_t &count) {
    unsigned long value;
    if (stream.scanUnsignedLong(value) != 1) return false;
    count = static_cast<std::int32_t>(toUInt32(value));
    return true;
}

}  // namespace

bool readSurferGridSize(Stream &stream, std::int32_t *columns, std::int32_t *rows) {
    const std::optional<std::uint32_t> magic = readMagic(stream);
    if (magic == kMagicText) return readSurferASCIISize(stream, columns, rows);
    if (magic == kMagicBinary6) return readSurferBinary6Size(stream, columns, rows);
    if (magic == kMagicBinary7) return readSurferBinary7Size(stream, columns, rows);
    return false;
}

bool readSurferASCIISize(Stream &stream, std::int32_t *columns, std::int32_t *rows) {
    std::int32_t width, height;
    if (!readTextCount(stream, width) || !readTextCount(stream, height) || !isGridSize(width, height)) return false;
    *columns = width;
    *rows = height;
    return true;
}

bool readSurferBinary6Size(Stream &stream, std::int32_t *columns, std::int32_t *rows) {
    // Unsigned here: a count of 40000 is reported, though the decoder refuses it.
    std::uint16_t width, height;
    if (!readNumber(stream, width) || !readNumber(stream, height) || width == 0 || height == 0) return false;
    *columns = width;
    *rows = height;
    return true;
}

bool readSurferBinary7Size(Stream &stream, std::int32_t *columns, std::int32_t *rows) {
    std::int32_t width = 0, height = 0;
    const SurferBinary7Result found = readSurferBinary7(stream, &width, &height, true, nullptr, nullptr);
    if (!std::holds_alternative<SurferSizeMarker>(found) || !isGridSize(width, height)) return false;
    *columns = width;
    *rows = height;
    return true;
}

GrayImageRef readSurferGridImage(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest) {
    const std::optional<std::uint32_t> magic = readMagic(stream);
    std::int32_t columns = 0, rows = 0;
    GrayBuffer gray;
    if (magic == kMagicText) {
        gray = readSurferASCIIGrid(stream, &columns, &rows, previewRequest, thumbnailRequest);
    } else if (magic == kMagicBinary6) {
        gray = readSurferBinary6(stream, &columns, &rows, previewRequest, thumbnailRequest);
    } else if (magic == kMagicBinary7) {
        SurferBinary7Result found = readSurferBinary7(stream, &columns, &rows, false, previewRequest, thumbnailRequest);
        if (GrayBuffer *buffer = std::get_if<GrayBuffer>(&found)) gray = std::move(*buffer);
    }
    if (!gray) return nullptr;
    return createGrayScaleImage(std::move(gray), resampledWidth(columns, rows), resampledHeight(columns, rows));
}

GrayBuffer readSurferASCIIGrid(Stream &stream, std::int32_t *columns, std::int32_t *rows, RequestRef previewRequest,
                               RequestRef thumbnailRequest) {
    std::int32_t width, height;
    double fields[6];  // x and y bounds, zmin, zmax
    if (!readTextCount(stream, width) || !readTextCount(stream, height)) return nullptr;
    for (double &field : fields) {
        if (stream.scanDouble(field) != 1) return nullptr;
    }
    const double zmin = fields[4], zmax = fields[5];
    if (!isGridSize(width, height)) return nullptr;
    const Frame frame(width, height);
    *columns = width;
    *rows = height;
    if (!(zmin < zmax)) return allocateZeroedArray<std::uint8_t>(frame.count);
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
    const auto lastKept = static_cast<std::uint64_t>((width - 1) / frame.step * frame.step);
    std::size_t written = 0;
    for (std::int32_t i = 0; i < height; ++i) {
        if (i % 10 == 0 && isCancelled(previewRequest, thumbnailRequest)) return nullptr;
        auto passed = static_cast<std::uint64_t>(width);
        if (i % frame.step == 0) {
            const std::int64_t start = frame.rowStart(i, "Surfer ASCII");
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

GrayBuffer readSurferBinary6(Stream &stream, std::int32_t *columns, std::int32_t *rows, RequestRef previewRequest,
                             RequestRef thumbnailRequest) {
    std::int16_t width, height;
    double fields[6];  // x and y bounds, zmin, zmax
    if (!readNumber(stream, width) || !readNumber(stream, height)) return nullptr;
    for (double &field : fields) {
        if (!readNumber(stream, field)) return nullptr;
    }
    const double zmin = fields[4], zmax = fields[5];
    if (width <= 0 || height <= 0) return nullptr;
    *columns = width;
    *rows = height;
    if (!(zmin < zmax)) return allocateZeroedArray<std::uint8_t>(Frame(width, height).count);
    const ValueRange range(zmin, zmax);
    return readBinaryRows<float>(
        stream, width, height, "Surfer 6", [&range](float value) { return range.grayOrBlank(value); }, previewRequest,
        thumbnailRequest);
}

SurferBinary7Result readSurferBinary7(Stream &stream, std::int32_t *columns, std::int32_t *rows, bool sizeOnly,
                                      RequestRef previewRequest, RequestRef thumbnailRequest) {
    SectionWalk walk(stream);
    bool gridSeen = false;
    double fields[8];  // lower-left x and y, cell width and height, zmin, zmax, rotation, blank
    for (;;) {
        std::uint32_t tag;
        std::int32_t size;
        if (!walk.read(tag) || !walk.read(size)) return nullptr;
        if (tag == kTagGrid) {
            if (!walk.read(*rows) || !walk.read(*columns)) return nullptr;
            if (sizeOnly) return SurferSizeMarker{};
            for (double &field : fields) {
                if (!walk.read(field)) return nullptr;
            }
            if (size > kGridFieldBytes && !walk.skip(size - kGridFieldBytes)) return nullptr;
            gridSeen = true;
        } else if (tag == kTagData) {
            break;
        } else if (!walk.skip(size)) {
            return nullptr;
        }
    }
    if (!gridSeen || *columns <= 0 || *rows <= 0) return nullptr;
    const double zmin = fields[4];
    const double zmax = fields[5];
    const double blank = fields[7];
    if (!(zmin < zmax)) return allocateZeroedArray<std::uint8_t>(Frame(*columns, *rows).count);
    const ValueRange range(zmin, zmax);
    return readBinaryRows<double>(
        stream, *columns, *rows, "Surfer 7",
        [&range, blank](double value) { return value >= blank ? std::uint8_t{255} : range.gray(value); },
        previewRequest, thumbnailRequest);
}
