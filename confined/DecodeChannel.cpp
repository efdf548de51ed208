#include "confined/DecodeChannel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "grids/ReadRaster.h"
#include "grids/base/Printable.h"

namespace {

// Every record begins so; its payload follows. Both ends are the same machine, so the
// fields travel in its own order.
struct RecordHead {
    char magic[4];
    std::uint32_t kind;
    std::uint32_t length;  // of the payload
};
constexpr char kMagic[4] = {'G', 'R', 'D', '2'};

enum Kind : std::uint32_t { kNote = 1, kIdentity = 2, kDrawing = 3, kFailure = 4 };

constexpr std::uint32_t kMaxNoteLength = 256;
constexpr std::uint32_t kMaxReasonLength = 512;

struct DrawingHead {
    std::int32_t width;
    std::int32_t height;
};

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

bool fitsJob(std::int32_t width, std::int32_t height, const DecodeJob &job) {
    if (job.size > 0) return width >= 1 && height >= 1 && width <= job.size && height <= job.size;
    return isReadRasterSize(width, height);
}

// A text record's payload of `length` bytes (at most `limit`), made printable.
std::optional<std::string> readText(const ReadExactly &read, std::uint32_t length, std::uint32_t limit) {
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

bool sendDrawing(int descriptor, const std::uint8_t *pixels, std::int32_t width, std::int32_t height) {
    const DrawingHead size{width, height};
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    RecordHead head{};
    std::memcpy(head.magic, kMagic, 4);
    head.kind = kDrawing;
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
        if (!read(&head, sizeof head)) return first ? Answer::none : Answer::malformed;
        if (std::memcmp(head.magic, kMagic, 4) != 0) return Answer::malformed;
        if (head.kind == kNote) {
            std::optional<std::string> note = readText(read, head.length, kMaxNoteLength);
            if (!note || outcome.notes.size() >= kMaxNotes) return Answer::malformed;
            outcome.notes.push_back(std::move(*note));
        } else if (head.kind == kIdentity) {
            DecodeIdentity identity{};
            if (!job.identify || outcome.identity || head.length != sizeof identity ||
                !read(&identity, sizeof identity) || identity.format < 0 || identity.columns < 1 || identity.rows < 1) {
                return Answer::malformed;
            }
            outcome.identity = identity;
        } else if (head.kind == kFailure) {
            std::optional<std::string> reason = readText(read, head.length, kMaxReasonLength);
            if (!reason) return Answer::malformed;
            outcome.reason = std::move(*reason);
            break;
        } else if (head.kind == kDrawing) {
            DrawingHead size{};
            if (head.length < sizeof size || !read(&size, sizeof size) || !fitsJob(size.width, size.height, job)) {
                return Answer::malformed;
            }
            const std::size_t count = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
            if (head.length - sizeof size != count) return Answer::malformed;
            GrayPixels &drawing = outcome.drawing;
            drawing.width = size.width;
            drawing.height = size.height;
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
    return read(&more, 1) ? Answer::malformed : Answer::given;
}
