#include "grids/formats/GeoTIFFDirectory.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Tags whose values the probe keeps.
enum Tag : std::uint16_t {
    kSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kPhotometric = 262,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kStripByteCounts = 279,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kPlanarConfig = 284,
    kSampleFormat = 339,
    kModelPixelScale = 33550,
    kModelTiepoint = 33922,
    kModelTransformation = 34264,
    kGeoKeyDirectory = 34735,
    kGDALNoData = 42113,
};

// The most entries a directory may have: as libtiff reads them (a BigTIFF's count is
// 64 bits, and libtiff takes no more than 4096 of it).
constexpr std::uint64_t kMaxEntries = 65535;
constexpr std::uint64_t kMaxBigTIFFEntries = 4096;
// A number longer than this is none GDAL writes.
constexpr std::size_t kLongestNoDataText = 64;

// The bytes of one value of a TIFF field type; unknown types are counted as the largest.
std::uint64_t sizeOfType(std::uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:  // BYTE, ASCII, SBYTE, UNDEFINED
        return 1;
    case 3:
    case 8:  // SHORT, SSHORT
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:  // LONG, SLONG, FLOAT, IFD
        return 4;
    default:  // RATIONAL, SRATIONAL, DOUBLE, LONG8, SLONG8, IFD8 and unknown ones
        return 8;
    }
}

class Reader {
public:
    Reader(Stream &stream, const TIFFHeader &header) : stream_(stream), header_(header) {}

    // An unsigned integer of `size` bytes (1, 2, 4 or 8) in the file's byte order.
    std::uint64_t integer(const std::uint8_t *bytes, std::size_t size) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t at = header_.bigEndian ? i : size - 1 - i;
            value = value << 8 | bytes[at];
        }
        return value;
    }

    bool readAt(void *buffer, std::size_t size, std::uint64_t offset) const {
        return offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
               stream_.readAt(buffer, size, static_cast<std::int64_t>(offset)) == size;
    }

    std::size_t inlineSize() const { return header_.bigTIFF ? 8 : 4; }

    // One entry: its tag, type, count and the value field (the values, or their offset).
    struct Entry {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint64_t count;
        const std::uint8_t *field;
    };
    Entry entry(const std::uint8_t *bytes) const {
        const std::size_t countSize = header_.bigTIFF ? 8 : 4;
        return {static_cast<std::uint16_t>(integer(bytes, 2)), static_cast<std::uint16_t>(integer(bytes + 2, 2)),
                integer(bytes + 4, countSize), bytes + 4 + countSize};
    }

    // The bytes of an entry's values; those that do not fit its value field lie elsewhere.
    std::uint64_t valueBytes(const Entry &entry) const {
        const std::uint64_t size = sizeOfType(entry.type);
        return entry.count > std::numeric_limits<std::uint64_t>::max() / size
                   ? std::numeric_limits<std::uint64_t>::max()
                   : entry.count * size;
    }
    bool isInline(const Entry &entry) const { return valueBytes(entry) <= inlineSize(); }

    // Up to `size` bytes of an entry's values, from their start; how many were there.
    std::size_t values(const Entry &entry, std::uint8_t *out, std::size_t size) const {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(valueBytes(entry), size));
        if (isInline(entry)) {
            std::memcpy(out, entry.field, wanted);
            return wanted;
        }
        return readAt(out, wanted, integer(entry.field, inlineSize())) ? wanted : 0;
    }

    // The first value of a SHORT, LONG or LONG8 entry; nothing for other types or none.
    std::optional<std::uint64_t> firstUnsigned(const Entry &entry) const {
        if (entry.count == 0 || (entry.type != 3 && entry.type != 4 && entry.type != 16)) return std::nullopt;
        std::uint8_t bytes[8];
        const std::size_t size = static_cast<std::size_t>(sizeOfType(entry.type));
        if (values(entry, bytes, size) != size) return std::nullopt;
        return integer(bytes, size);
    }

    // Up to N DOUBLE values of an entry (its first N); nothing for another type or fewer.
    template <std::size_t N>
    std::optional<std::array<double, N>> doubles(const Entry &entry) const {
        if (entry.type != 12 || entry.count < N) return std::nullopt;
        std::uint8_t bytes[N * 8];
        if (values(entry, bytes, sizeof bytes) != sizeof bytes) return std::nullopt;
        std::array<double, N> numbers;
        for (std::size_t i = 0; i < N; ++i) numbers[i] = std::bit_cast<double>(integer(bytes + 8 * i, 8));
        return numbers;
    }

private:
    Stream &stream_;
    const TIFFHeader &header_;
};

// The GeoKeyDirectory's shorts, up to its header and kMaxGeoKeys keys.
std::vector<std::uint16_t> geoKeysOf(const Reader &reader, const Reader::Entry &entry) {
    if (entry.type != 3) return {};
    std::array<std::uint8_t, (4 + 4 * kMaxGeoKeys) * 2> bytes;
    const std::size_t got = reader.values(entry, bytes.data(), bytes.size());
    std::vector<std::uint16_t> keys(got / 2);
    for (std::size_t i = 0; i < keys.size(); ++i)
        keys[i] = static_cast<std::uint16_t>(reader.integer(&bytes[2 * i], 2));
    return keys;
}

// The GDAL nodata tag's text as a number, read within the values the file gives it,
// whether or not it ends with a zero.
std::optional<double> noDataOf(const Reader &reader, const Reader::Entry &entry) {
    if (entry.type != 2) return std::nullopt;
    char text[kLongestNoDataText] = {};
    const std::size_t length = reader.values(entry, reinterpret_cast<std::uint8_t *>(text), sizeof text);
    std::string_view number(text, strnlen(text, length));
    while (!number.empty() && (number.front() == ' ' || number.front() == '\t')) number.remove_prefix(1);
    while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Keeps what `entry` says of the image in `directory`.
void keep(const Reader &reader, const Reader::Entry &entry, TIFFDirectory &directory) {
    const auto narrow = [](std::optional<std::uint64_t> value, auto &field) {
        using Field = std::remove_reference_t<decltype(field)>;
        if (value && *value <= std::numeric_limits<Field>::max()) field = static_cast<Field>(*value);
    };
    switch (entry.tag) {
    case kSubfileType:
        narrow(reader.firstUnsigned(entry), directory.subfileType);
        break;
    case kImageWidth:
        narrow(reader.firstUnsigned(entry), directory.width);
        break;
    case kImageLength:
        narrow(reader.firstUnsigned(entry), directory.length);
        break;
    case kBitsPerSample:
        narrow(reader.firstUnsigned(entry), directory.bitsPerSample);
        break;
    case kPhotometric:
        narrow(reader.firstUnsigned(entry), directory.photometric);
        break;
    case kSamplesPerPixel:
        narrow(reader.firstUnsigned(entry), directory.samplesPerPixel);
        break;
    case kSampleFormat:
        narrow(reader.firstUnsigned(entry), directory.sampleFormat);
        break;
    case kPlanarConfig:
        narrow(reader.firstUnsigned(entry), directory.planar);
        break;
    case kModelPixelScale:
    case kModelTiepoint:
    case kModelTransformation:
    case kGeoKeyDirectory:
        directory.georeferenced = directory.georeferenced || entry.count > 0;
        if (entry.tag == kModelPixelScale) directory.geo.pixelScale = reader.doubles<3>(entry);
        if (entry.tag == kModelTiepoint) {
            directory.geo.tiepoint = reader.doubles<6>(entry);
            directory.geo.severalTiepoints = entry.count > 6;
        }
        if (entry.tag == kModelTransformation) directory.geo.transformation = reader.doubles<16>(entry);
        if (entry.tag == kGeoKeyDirectory) directory.geo.keys = geoKeysOf(reader, entry);
        break;
    case kGDALNoData:
        directory.noData = noDataOf(reader, entry);
        break;
    default:
        break;
    }
}

}  // namespace

bool sameSamples(const TIFFDirectory &a, const TIFFDirectory &b) {
    return a.samplesPerPixel == b.samplesPerPixel && a.bitsPerSample == b.bitsPerSample &&
           a.sampleFormat == b.sampleFormat && a.planar == b.planar;
}

std::optional<TIFFHeader> readTIFFHeader(Stream &stream) {
    std::uint8_t head[16];
    const std::size_t got = stream.readAt(head, sizeof head, 0);
    if (got < 8) return std::nullopt;
    TIFFHeader header;
    if (head[0] == 'I' && head[1] == 'I') {
        header.bigEndian = false;
    } else if (head[0] == 'M' && head[1] == 'M') {
        header.bigEndian = true;
    } else {
        return std::nullopt;
    }
    const Reader reader(stream, header);
    const std::uint64_t version = reader.integer(head + 2, 2);
    if (version == 42) {
        header.firstDirectory = reader.integer(head + 4, 4);
    } else if (version == 43 && got == sizeof head && reader.integer(head + 4, 2) == 8 &&
               reader.integer(head + 6, 2) == 0) {
        header.bigTIFF = true;
        header.firstDirectory = reader.integer(head + 8, 8);
    } else {
        return std::nullopt;
    }
    return header;
}

std::optional<TIFFDirectory> readTIFFDirectory(Stream &stream, const TIFFHeader &header, std::uint64_t offset) {
    const Reader reader(stream, header);
    const std::size_t countSize = header.bigTIFF ? 8 : 2;
    const std::size_t entrySize = header.bigTIFF ? 20 : 12;
    // Within the file, so that nothing below can wrap around.
    const std::int64_t fileSize = stream.size();
    if (offset == 0 || fileSize < 0 || offset >= static_cast<std::uint64_t>(fileSize)) return std::nullopt;
    std::uint8_t countBytes[8];
    if (!reader.readAt(countBytes, countSize, offset)) return std::nullopt;
    const std::uint64_t count = reader.integer(countBytes, countSize);
    if (count > (header.bigTIFF ? kMaxBigTIFFEntries : kMaxEntries)) return std::nullopt;
    const std::uint64_t first = offset + countSize;
    const std::uint64_t end = first + count * entrySize;
    if (end + reader.inlineSize() > static_cast<std::uint64_t>(fileSize)) return std::nullopt;

    TIFFDirectory directory;
    // The entries a block at a time: a directory costs this buffer whatever its count.
    constexpr std::size_t kEntriesABlock = 256;
    std::array<std::uint8_t, kEntriesABlock * 20> block;
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t entries = static_cast<std::size_t>(std::min<std::uint64_t>(kEntriesABlock, count - done));
        if (!reader.readAt(block.data(), entries * entrySize, first + done * entrySize)) return std::nullopt;
        for (std::size_t i = 0; i < entries; ++i) {
            const Reader::Entry entry = reader.entry(block.data() + i * entrySize);
            keep(reader, entry, directory);
            const bool placesOfData = entry.tag == kStripOffsets || entry.tag == kStripByteCounts ||
                                      entry.tag == kTileOffsets || entry.tag == kTileByteCounts;
            if (!placesOfData && !reader.isInline(entry)) {
                directory.tagBytes = std::min(directory.tagBytes + reader.valueBytes(entry),
                                              std::numeric_limits<std::uint64_t>::max() / 2);
            }
        }
        done += entries;
    }
    std::uint8_t next[8];
    if (!reader.readAt(next, reader.inlineSize(), end)) return std::nullopt;
    directory.next = reader.integer(next, reader.inlineSize());
    return directory;
}
