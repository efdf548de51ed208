/*
 * Moves a stream past white space, line ends and unwanted numbers, and reads counts into 32 bits.
 * NumberSkipper gives a whole run to the stream in one call and, when a place fails, resumes with
 * the place after it. Its FailureWatch lives as long as the skipper, so successive skip and read
 * calls share the last failing offset, which means something only within one stream.
 */
#include "grids/input/Text.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "grids/base/Arithmetic.h"
#include "grids/input/CharClass.h"

bool overreadWhiteChars(Stream &stream) {
    int c;
    do {
        c = stream.getChar();
    } while (c != EOF && ascii::isSpace(c));
    if (c == EOF) return false;
    // One pushed-back character is all the stream guarantees, and this is the only one needed.
    stream.ungetChar(c);
    return true;
}

bool atWholeNumber(Stream &stream) {
    const std::int64_t start = stream.tell();
    if (start < 0) return false;
    char token[64];
    const bool read = stream.scanToken(token, sizeof token - 1) == Scan::value;
    // The seek is tested first so that the position is restored even when no token was read.
    if (!stream.seek(start, SEEK_SET) || !read) return false;
    std::string_view word(token);
    // from_chars accepts a leading minus but no plus, which the scans do take.
    if (word.starts_with('+')) word.remove_prefix(1);
    double value;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // A number beyond a double's range is still a number the readers take (as infinity).
    return (error == std::errc() || error == std::errc::result_out_of_range) && end == word.data() + word.size() &&
           !word.empty();
}

// At "\r\n" this stops after the carriage return, so the line feed is still there for the next
// read.
int discardLine(Stream &stream) {
    int c;
    do {
        c = stream.getChar();
    } while (c != EOF && c != '\n' && c != '\r');
    return c;
}

bool FailureWatch::stuck(Stream &stream) {
    const std::int64_t offset = stream.tell();
    // The initial -1 matches no real offset, so a first failure is never stuck for that reason.
    if (offset < 0 || offset == lastFailure_) return true;
    lastFailure_ = offset;
    return false;
}

NumberSkipper::Result NumberSkipper::skip(Stream &stream, std::uint64_t count) {
    while (count > 0) {
        std::uint64_t skipped = 0;
        const Scan result =
            kind_ == Kind::real ? stream.skipFloats(count, skipped) : stream.skipInts(width_, count, skipped);
        if (result == Scan::value) break;
        if (result == Scan::end) return Result::end;
        if (failures_.stuck(stream)) return Result::stuck;
        // The failed place counts too: with 10 to pass and a failure after 3, 6 remain. As skipped
        // is below count on failure, this cannot wrap.
        count -= skipped + 1;
    }
    return Result::passed;
}

template <typename Read>
NumberSkipper::Result NumberSkipper::readEvery(Stream &stream, std::uint64_t from, std::uint64_t to,
                                               std::uint64_t stride, bool keptMayFail, Read read) {
    for (std::uint64_t place = from; place < to; ++place) {
        // The first argument is copied as the start; the second is overwritten with the failing
        // place, which the loop then steps past.
        const Scan result = read(place, place);
        if (result == Scan::value) break;
        // Tested before the end, so input that ends at a kept float gives missing, not end.
        if (!keptMayFail && place % stride == 0) return Result::missing;
        if (result == Scan::end) return Result::end;
        if (failures_.stuck(stream)) return Result::stuck;
    }
    return Result::passed;
}

NumberSkipper::Result NumberSkipper::read(Stream &stream, std::uint64_t from, std::uint64_t to, std::uint64_t stride,
                                          float *kept) {
    return readEvery(stream, from, to, stride, false, [&](std::uint64_t start, std::uint64_t &place) {
        return stream.scanFloatsEvery(start, to, stride, kept, place);
    });
}

NumberSkipper::Result NumberSkipper::read(Stream &stream, std::uint64_t from, std::uint64_t to, std::uint64_t stride,
                                          int *kept) {
    return readEvery(stream, from, to, stride, true, [&](std::uint64_t start, std::uint64_t &place) {
        return stream.scanIntsEvery(width_, start, to, stride, kept, place);
    });
}

Scan readCount(Stream &stream, std::int32_t &count) {
    long value;
    const Scan read = stream.scanLong(value);
    if (read == Scan::value) count = clampToInt32(value);
    return read;
}

Scan readStrictCount(Stream &stream, std::int32_t &count) {
    long value;
    const Scan read = stream.scanLong(value);
    if (read != Scan::value) return read;
    // The digits are already consumed when a count is refused, and count keeps its old value.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return Scan::noValue;
    }
    count = static_cast<std::int32_t>(value);
    return read;
}

Scan readUnsignedCount(Stream &stream, std::uint32_t &count) {
    unsigned long value;
    const Scan read = stream.scanUnsignedLong(value);
    if (read == Scan::value) count = toUInt32(value);
    return read;
}
