/*
 * Writes and checks the records that carry a decode's answer through a pipe: a head with magic,
 * kind and length, then the payload. The send functions build that form, and readAnswer takes it
 * apart record by record until a drawing or a failure ends its loop. Facts travel as a packed row
 * of fields that sendFacts writes and parseFacts reads, so the two must keep the same fields,
 * types, order and limits. One record that breaks a rule makes the whole answer malformed.
 */
#include "confined/DecodeChannel.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "grids/ReadRaster.h"
#include "grids/base/Buffer.h"
#include "grids/base/Printable.h"

namespace {

// Every record begins so; its payload follows. Both ends are the same machine, so the
// fields travel in its own order.
struct RecordHead {
    // Compared at each record, so a stream that has got out of step is refused at the next head.
    char magic[4];
    // A plain number rather than a Kind, since what comes from the pipe may match none; readAnswer
    // refuses such a value in its last branch.
    std::uint32_t kind;
    // A 200 x 100 drawing has length 20008: 8 bytes of DrawingHead and 20000 pixels.
    std::uint32_t length;  // of the payload
};
constexpr char kMagic[4] = {'G', 'R', 'D', '2'};

enum Kind : std::uint32_t { kNote = 1, kIdentity = 2, kDrawing = 3, kFailure = 4, kFacts = 5 };

constexpr std::uint32_t kMaxNoteLength = 256;
constexpr std::uint32_t kMaxReasonLength = 512;
// The short texts of the facts (sources, problems, units).
constexpr std::uint32_t kMaxFactLength = 512;
// The 4096 covers the fixed fields and the five short texts, which take at most 5 x (4 + 512) =
// 2580 bytes with their lengths.
constexpr std::uint32_t kMaxFactsLength = 4096 + kMaxCrsTextLength;

// The facts' fields in a row of bytes, each in the machine's own order; a text is its
// length and its bytes.
class FactsWriter {
public:
    // Copies the value's own bytes, so it suits numbers but not a type that holds pointers. Fields
    // put one by one leave no padding between them.
    template <typename Value>
    void put(const Value &value) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&value);
        bytes_.insert(bytes_.end(), bytes, bytes + sizeof value);
    }
    void text(std::string_view text, std::uint32_t limit) {
        // Cut by bytes, and before the length is put, so that the length matches what follows it.
        text = text.substr(0, limit);
        put(static_cast<std::uint32_t>(text.size()));
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class FactsReader {
public:
    explicit FactsReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // Takes the next bytes and moves past them; when too few are left it changes nothing. The copy
    // is needed because a field may start at any offset, such as a double after the one-byte
    // flags.
    template <typename Value>
    bool get(Value &value) {
        if (bytes_.size() < sizeof value) return false;
        std::memcpy(&value, bytes_.data(), sizeof value);
        bytes_ = bytes_.subspan(sizeof value);
        return true;
    }
    // A text of at most `limit` bytes with no control character in it.
    bool text(std::string &text, std::uint32_t limit) {
        std::uint32_t length = 0;
        // The length is held against the bytes left before any are taken, so a wrong one cannot
        // reach past the payload.
        if (!get(length) || length > limit || length > bytes_.size()) return false;
        text.assign(reinterpret_cast<const char *>(bytes_.data()), length);
        bytes_ = bytes_.subspan(length);
        return std::ranges::none_of(text, [](char c) {
            // Where char is signed, a byte from 0x80 up would compare as negative and be refused;
            // unsigned, it passes, as UTF-8 text needs.
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        });
    }
    bool done() const { return bytes_.empty(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// Bits that add up: a grid with a georeference and a value range but no nodata value has flags 1 +
// 4 = 5.
enum FactFlags : std::uint8_t { kHasGeoreference = 1, kHasNodata = 2, kHasRange = 4 };

// The facts as the launcher may believe them, or nothing.
std::optional<GridFacts> parseFacts(std::span<const std::uint8_t> bytes) {
    FactsReader in(bytes);
    GridFacts facts;
    std::uint8_t flags = 0;
    // An unknown flag bit, such as 8, refuses the facts: it would announce something that the
    // reads below do not expect.
    if (!in.get(facts.columns) || !in.get(facts.rows) || !in.get(flags) || facts.columns < 1 || facts.rows < 1 ||
        (flags & ~(kHasGeoreference | kHasNodata | kHasRange)) != 0) {
        return std::nullopt;
    }
    if ((flags & kHasGeoreference) != 0) {
        Georeference georeference;
        std::uint8_t registration = 0, kind = 0;
        for (double &number : georeference.transform) {
            if (!in.get(number)) return std::nullopt;
        }
        // Registration and kind are read as bytes and bounded here, before the casts below turn
        // them into enums.
        if (!isUsableTransform(georeference.transform) || !in.get(registration) || registration > 1 || !in.get(kind) ||
            kind > static_cast<std::uint8_t>(CrsStatement::Kind::statePlane) || !in.get(georeference.crs.epsg) ||
            !in.text(georeference.crs.text, kMaxCrsTextLength) || !in.text(georeference.crs.source, kMaxFactLength) ||
            !in.text(georeference.crsProblem, kMaxFactLength) || !in.text(georeference.source, kMaxFactLength)) {
            return std::nullopt;
        }
        georeference.registration = static_cast<Registration>(registration);
        georeference.crs.kind = static_cast<CrsStatement::Kind>(kind);
        const bool coded = georeference.crs.kind == CrsStatement::Kind::epsg;
        // A code and a text exclude each other. Kind epsg needs a code from 1 to 999999 and an
        // empty text, kind none an empty text and no positive code, the other kinds a text and no
        // positive code. So epsg with 4326 and no text passes; with code 0 it fails the first
        // test, and with a text the last.
        if (coded != (georeference.crs.epsg > 0) || georeference.crs.epsg > 999999 ||
            (coded || georeference.crs.kind == CrsStatement::Kind::none) != georeference.crs.text.empty()) {
            return std::nullopt;
        }
        facts.georeference = std::move(georeference);
    }
    // Present whatever the flags say: an empty text still takes the four bytes of its length.
    if (!in.text(facts.noGeoreference, kMaxFactLength) || !in.text(facts.units, kMaxFactLength)) return std::nullopt;
    if ((flags & kHasNodata) != 0) {
        double nodata = 0;
        if (!in.get(nodata)) return std::nullopt;
        facts.nodata = nodata;
    }
    if ((flags & kHasRange) != 0) {
        CellValueRange range;
        // Negated rather than written as minimum > maximum, so that a NaN at either end is refused
        // too: a comparison with NaN is false.
        if (!in.get(range.minimum) || !in.get(range.maximum) || !(range.minimum <= range.maximum)) return std::nullopt;
        facts.valueRange = range;
    }
    // Bytes left over mean that the fields were not the ones read here, so none of them is
    // believed.
    if (!in.done()) return std::nullopt;
    return facts;
}

struct DrawingHead {
    std::int32_t width;
    std::int32_t height;
};

// A pipe may take only part of the bytes, so the loop goes on from where the last write stopped.
// An interrupted write is tried again; any other error gives false, perhaps with part of the data
// already sent.
bool writeAll(int descriptor, const void *data, std::size_t length) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    while (length > 0) {
        const ssize_t wrote = write(descriptor, bytes, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// After false the pipe may hold a piece of a record, so nothing more can usefully follow on it.
bool sendRecord(int descriptor, Kind kind, const void *payload, std::size_t length) {
    RecordHead head{};
    std::memcpy(head.magic, kMagic, 4);
    head.kind = kind;
    head.length = static_cast<std::uint32_t>(length);
    return writeAll(descriptor, &head, sizeof head) && writeAll(descriptor, payload, length);
}

bool sendText(int descriptor, Kind kind, std::string_view text, std::uint32_t limit) {
    text = text.substr(0, limit);
    return sendRecord(descriptor, kind, text.data(), text.size());
}

// For a job of size 256, a drawing of 256 x 100 fits and one of 257 x 100 does not. Size 0 means a
// preview, held to the limits of isReadRasterSize.
bool fitsJob(std::int32_t width, std::int32_t height, const DecodeJob &job) {
    if (job.size > 0) return width >= 1 && height >= 1 && width <= job.size && height <= job.size;
    return isReadRasterSize(width, height);
}

// A text record's payload of `length` bytes (at most `limit`), made printable.
std::optional<std::string> readText(const ReadExactly &read, std::uint32_t length, std::uint32_t limit) {
    // Length 0 is refused as well, so a note or a reason must hold at least one byte to be
    // accepted.
    if (length == 0 || length > limit) return std::nullopt;
    std::string text(length, '\0');
    if (!read(text.data(), text.size())) return std::nullopt;
    return printable(text);
}

}  // namespace

bool sendNote(int descriptor, std::string_view note) { return sendText(descriptor, kNote, note, kMaxNoteLength); }

bool sendIdentity(int descriptor, const DecodeIdentity &identity) {
    return sendRecord(descriptor, kIdentity, &identity, sizeof identity);
}

bool sendFacts(int descriptor, const GridFacts &facts) {
    FactsWriter out;
    // Has to agree with the optional fields put below, since parseFacts looks for each of them
    // only by its bit.
    const std::uint8_t flags = (facts.georeference ? kHasGeoreference : 0) | (facts.nodata ? kHasNodata : 0) |
                               (facts.valueRange ? kHasRange : 0);
    out.put(facts.columns);
    out.put(facts.rows);
    out.put(flags);
    if (const std::optional<Georeference> &georeference = facts.georeference) {
        for (const double number : georeference->transform) out.put(number);
        out.put(static_cast<std::uint8_t>(georeference->registration));
        out.put(static_cast<std::uint8_t>(georeference->crs.kind));
        out.put(georeference->crs.epsg);
        out.text(georeference->crs.text, kMaxCrsTextLength);
        // The short texts may quote a file's name or words: made printable, as every line is.
        out.text(printable(georeference->crs.source), kMaxFactLength);
        out.text(printable(georeference->crsProblem), kMaxFactLength);
        out.text(printable(georeference->source), kMaxFactLength);
    }
    out.text(printable(facts.noGeoreference), kMaxFactLength);
    out.text(printable(facts.units), kMaxFactLength);
    if (facts.nodata) out.put(*facts.nodata);
    if (facts.valueRange) {
        out.put(facts.valueRange->minimum);
        out.put(facts.valueRange->maximum);
    }
    // The row is complete before any of it is written, so running out of memory while building it
    // leaves the pipe untouched.
    return sendRecord(descriptor, kFacts, out.bytes().data(), out.bytes().size());
}

// Ties the sizes behind kLargestPreview and kLargestSampledPreview to the rule that fitsJob
// applies: if that rule stops agreeing, the build stops here.
static_assert(isReadRasterSize(3601, 3601) && !isReadRasterSize(3602, 3601) && isReadRasterSize(2500, 2500));

void roomForDrawing(std::vector<std::uint8_t> &pixels, std::size_t count, std::size_t capacity) {
    capacity = std::max(capacity, count);
    // Emptied first, so that a reserve that moves to new memory has no old pixels to copy.
    pixels.clear();
    pixels.reserve(capacity);
    // Comes before the resize, whose zeros are the first write to newly reserved memory and bring
    // its pages in.
    adviseLargePages(pixels.data(), capacity);
    pixels.resize(count);
}

bool sendDrawing(int descriptor, const std::uint8_t *pixels, std::int32_t width, std::int32_t height) {
    const DrawingHead size{width, height};
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    RecordHead head{};
    std::memcpy(head.magic, kMagic, 4);
    head.kind = kDrawing;
    // The largest preview gives 3601 x 3601 + 8 = 12967209, well within 32 bits. The pixels are
    // then written straight from the caller's memory, without a joined copy.
    head.length = static_cast<std::uint32_t>(sizeof size + count);
    return writeAll(descriptor, &head, sizeof head) && writeAll(descriptor, &size, sizeof size) &&
           writeAll(descriptor, pixels, count);
}

bool sendFailure(int descriptor, std::string_view reason) {
    return sendText(descriptor, kFailure, reason, kMaxReasonLength);
}

Answer readAnswer(const ReadExactly &read, const DecodeJob &job, DecodeOutcome &outcome) {
    for (bool first = true;; first = false) {
        RecordHead head{};
        // An end before the first head means that nothing came; after a note, say, it means that
        // the answer was broken off.
        if (!read(&head, sizeof head)) return first ? Answer::none : Answer::malformed;
        if (std::memcmp(head.magic, kMagic, 4) != 0) return Answer::malformed;
        if (head.kind == kNote) {
            std::optional<std::string> note = readText(read, head.length, kMaxNoteLength);
            if (!note || outcome.notes.size() >= kMaxNotes) return Answer::malformed;
            outcome.notes.push_back(std::move(*note));
        } else if (head.kind == kIdentity) {
            DecodeIdentity identity{};
            // The length is compared before the read, so exactly one DecodeIdentity is taken. An
            // identity already held means that this is a second one.
            if (!job.identify || outcome.identity || head.length != sizeof identity ||
                !read(&identity, sizeof identity) || identity.format < 0 || identity.columns < 1 || identity.rows < 1) {
                return Answer::malformed;
            }
            outcome.identity = identity;
        } else if (head.kind == kFacts) {
            std::vector<std::uint8_t> bytes(head.length);
            if (!job.facts || outcome.facts || head.length > kMaxFactsLength || !read(bytes.data(), bytes.size())) {
                return Answer::malformed;
            }
            outcome.facts = parseFacts(bytes);
            if (!outcome.facts) return Answer::malformed;
        } else if (head.kind == kFailure) {
            std::optional<std::string> reason = readText(read, head.length, kMaxReasonLength);
            if (!reason) return Answer::malformed;
            outcome.reason = std::move(*reason);
            break;
        } else if (head.kind == kDrawing) {
            DrawingHead size{};
            // The payload must have room for a DrawingHead, which also keeps the subtraction below
            // from wrapping round. With both sides checked as positive and bounded, the product
            // can then be trusted as a count.
            if (head.length < sizeof size || !read(&size, sizeof size) || !fitsJob(size.width, size.height, job)) {
                return Answer::malformed;
            }
            const std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
            if (head.length - sizeof size != count) return Answer::malformed;
            GrayPixels &drawing = outcome.drawing;
            drawing.width = size.width;
            drawing.height = size.height;
            // Into the room made beforehand when it holds the drawing.
            if (drawing.pixels.capacity() < count) roomForDrawing(drawing.pixels, count);
            // Changes nothing after roomForDrawing, which has set the size already; otherwise it
            // sets the size within the room there is.
            drawing.pixels.resize(count);
            if (!read(drawing.pixels.data(), count)) return Answer::malformed;
            outcome.drawn = true;
            break;
        } else {
            return Answer::malformed;
        }
    }
    // Nothing may follow the answer.
    std::uint8_t more;
    // Waits until the decoder's end closes or `read` gives up. The outcome may already say drawn
    // by now, so a caller has to look at the Answer first.
    return read(&more, 1) ? Answer::malformed : Answer::given;
}
