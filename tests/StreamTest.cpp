// What each typed scan returns, stores and consumes. The readers depend on these
// results, so any implementation of Stream has to reproduce the whole table.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <string>

#include "tests/TestSupport.h"

namespace {

std::string restOf(Stream &stream) {
    std::string rest;
    for (int c; (c = stream.getChar()) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
}

std::string show(double value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// One scan: its result, what it stored (empty when nothing), what it left unread.
struct Outcome {
    int result;
    std::string value;
    std::string rest;
    bool operator==(const Outcome &) const = default;
};

void PrintTo(const Outcome &o, std::ostream *os) {
    *os << "{" << o.result << ", \"" << o.value << "\", \"" << o.rest << "\"}";
}

using Scan = std::function<Outcome(Stream &)>;

Outcome run(const std::string &input, const Scan &scan) {
    Stream stream = streamOf(input);
    Outcome outcome = scan(stream);
    outcome.rest = restOf(stream);
    return outcome;
}

template <typename T, typename Read>
Scan numeric(Read read, T unset) {
    return [read, unset](Stream &stream) {
        T value = unset;
        const int result = (stream.*read)(value);
        return Outcome{result, result == 1 ? show(static_cast<double>(value)) : "", ""};
    };
}

const Scan scanFloat = numeric<float>(&Stream::scanFloat, -7.0f);
const Scan scanDouble = numeric<double>(&Stream::scanDouble, -7.0);
const Scan scanShort = numeric<short>(&Stream::scanShort, 7);
const Scan scanLong = [](Stream &stream) {
    long value = -7;
    const int result = stream.scanLong(value);
    return Outcome{result, result == 1 ? std::to_string(value) : "", ""};
};
const Scan scanUnsignedLong = [](Stream &stream) {
    unsigned long value = 7;
    const int result = stream.scanUnsignedLong(value);
    return Outcome{result, result == 1 ? std::to_string(value) : "", ""};
};
const Scan skipFloat = [](Stream &stream) { return Outcome{stream.skipFloat(), "", ""}; };
Scan scanInt(int width) {
    return [width](Stream &stream) {
        int value = -7;
        const int result = stream.scanInt(value, width);
        return Outcome{result, result == 1 ? std::to_string(value) : "", ""};
    };
}
Scan skipInt(int width) {
    return [width](Stream &stream) { return Outcome{stream.skipInt(width), "", ""}; };
}
Scan scanChars(int count) {
    return [count](Stream &stream) {
        char chars[32] = {};
        const int result = stream.scanChars(chars, count);
        return Outcome{result, result == 1 ? chars : "", ""};
    };
}
Scan skipChars(int count) {
    return [count](Stream &stream) { return Outcome{stream.skipChars(count), "", ""}; };
}
Scan scanToken(int width) {
    return [width](Stream &stream) {
        char token[100] = "unset";
        const int result = stream.scanToken(token, width);
        return Outcome{result, result == 1 ? token : "", ""};
    };
}

struct Case {
    const char *name;
    std::string input;
    Scan scan;
    Outcome expected;
};

const Case kCases[] = {
    // "%ld": leading white space, a sign without digits, the end of input, overflow.
    {"long", "  42 x", scanLong, {1, "42", " x"}},
    {"long sign alone is consumed", "-x", scanLong, {0, "", "x"}},
    {"long text is left", "abc", scanLong, {0, "", "abc"}},
    {"long empty input", "", scanLong, {EOF, "", ""}},
    {"long only blanks", " \n\t ", scanLong, {EOF, "", ""}},
    {"long overflow clamps", "99999999999999999999", scanLong, {1, std::to_string(LONG_MAX), ""}},
    {"long is decimal only", "0x10", scanLong, {1, "0", "x10"}},
    // "%lu": a negative number wraps, as strtoul does.
    {"unsigned long negative", "-1", scanUnsignedLong, {1, std::to_string(ULONG_MAX), ""}},
    {"unsigned long text", "x", scanUnsignedLong, {0, "", "x"}},
    // "%hi": any base, stored in 16 bits.
    {"short hexadecimal", "0x10", scanShort, {1, "16", ""}},
    {"short octal", "010", scanShort, {1, "8", ""}},
    {"short keeps low bits", "70000", scanShort, {1, "4464", ""}},
    {"short stops at text", "16abc", scanShort, {1, "16", "abc"}},
    // "%f": exponents, signs and points without digits, nan, inf, hexadecimal.
    {"float exponent", "1.5e3 ", scanFloat, {1, "1500", " "}},
    {"float exponent without digits", "1e", scanFloat, {1, "1", ""}},
    {"float exponent sign without digits", "1e+x", scanFloat, {1, "1", "x"}},
    {"float sign alone", "-x", scanFloat, {0, "", "x"}},
    {"float point alone", ".", scanFloat, {0, "", ""}},
    {"float leading point", " .5", scanFloat, {1, "0.5", ""}},
    {"float second point", "1.5.2", scanFloat, {1, "1.5", ".2"}},
    {"float comma ends it", "1,5", scanFloat, {1, "1", ",5"}},
    {"float nan", "nan", scanFloat, {1, "nan", ""}},
    {"float nan with payload", "NaN(12)", scanFloat, {1, "nan", "(12)"}},
    {"float partial nan is consumed", "na", scanFloat, {0, "", ""}},
    {"float inf", "-inf", scanFloat, {1, "-inf", ""}},
    {"float infinity", "infinity", scanFloat, {1, "inf", ""}},
    {"float hexadecimal", "0x1p4", scanFloat, {1, "16", ""}},
    {"float out of range", "3e39", scanFloat, {1, "inf", ""}},
    {"float text is left", "abc", scanFloat, {0, "", "abc"}},
    {"float empty input", "", scanFloat, {EOF, "", ""}},
    {"float only blanks", "   ", scanFloat, {EOF, "", ""}},
    {"double", "2.5x", scanDouble, {1, "2.5", "x"}},
    // "%*f": a number passed over counts as one item, text that is no number as none.
    {"skip number", "1.5e3 2", skipFloat, {1, "", " 2"}},
    {"skip number at the end", "7", skipFloat, {1, "", ""}},
    {"skip exponent without digits", "1e 2", skipFloat, {1, "", " 2"}},
    {"skip text is left", "abc", skipFloat, {0, "", "abc"}},
    {"skip sign alone is consumed", "-x", skipFloat, {0, "", "x"}},
    {"skip empty input", "", skipFloat, {EOF, "", ""}},
    {"skip only blanks", " \r\n", skipFloat, {EOF, "", ""}},
    // "%Nd", "%d", "%*Nd": widths split adjacent fields, a sign alone is consumed.
    {"int of six splits adjacent fields", "-32767-32767", scanInt(6), {1, "-32767", "-32767"}},
    {"int of six after blanks", "\n     42", scanInt(6), {1, "42", ""}},
    {"int of six stops at the width", " 12345678", scanInt(6), {1, "123456", "78"}},
    {"int of one", "  0 1", scanInt(1), {1, "0", " 1"}},
    {"int of any length", " 1234567890x", scanInt(0), {1, "1234567890", "x"}},
    {"int sign alone is consumed", "  -x", scanInt(6), {0, "", "x"}},
    {"int at the end", "\r\n", scanInt(6), {EOF, "", ""}},
    {"skip int", "   -9999  1", skipInt(6), {1, "", "  1"}},
    {"skip int text is left", "x", skipInt(6), {0, "", "x"}},
    {"skip int at the end", " ", skipInt(6), {EOF, "", ""}},
    // "%Nc": raw characters, line ends included; fewer at the end still count.
    {"chars take blanks and line ends", " a\nb cd", scanChars(5), {1, " a\nb ", "cd"}},
    {"chars cut short by the end", "ab", scanChars(5), {1, "ab", ""}},
    {"chars at the end", "", scanChars(5), {EOF, "", ""}},
    {"skip chars", "abc\ndefg", skipChars(5), {0, "", "efg"}},
    {"skip chars cut short", "ab", skipChars(5), {0, "", ""}},
    {"skip chars at the end", "", skipChars(5), {EOF, "", ""}},
    // "%Ns": field widths split long runs.
    {"token split after width", "totalrowbytesx 5", scanToken(13), {1, "totalrowbytes", "x 5"}},
    {"token of one", "  MSBFIRST", scanToken(1), {1, "M", "SBFIRST"}},
    {"token of three", "bilx", scanToken(3), {1, "bil", "x"}},
    {"token at end", " \n ", scanToken(3), {EOF, "", ""}},
};

TEST(StreamTest, TypedScansBehaveLikeFormattedInput) {
    for (const Case &c : kCases) {
        EXPECT_EQ(run(c.input, c.scan), c.expected) << c.name;
    }
}

TEST(StreamTest, CharactersBlocksAndPositions) {
    Stream stream = streamOf("abcdef");
    EXPECT_EQ(stream.getChar(), 'a');
    EXPECT_EQ(stream.ungetChar('z'), 'z');
    EXPECT_EQ(stream.getChar(), 'z');
    char block[3];
    EXPECT_EQ(stream.read(block, 3), 3u);
    EXPECT_EQ(std::string(block, 3), "bcd");
    EXPECT_EQ(stream.tell(), 4);
    EXPECT_TRUE(stream.seek(-2, SEEK_CUR));
    EXPECT_EQ(stream.getChar(), 'c');
    EXPECT_FALSE(stream.seek(-10, SEEK_CUR)) << "before the start";
    EXPECT_TRUE(stream.seek(100, SEEK_SET)) << "past the end is allowed";
    EXPECT_EQ(stream.getChar(), EOF);
    stream.rewind();
    EXPECT_EQ(stream.getChar(), 'a') << "rewind clears the end of input";
    EXPECT_EQ(stream.read(block, 3), 3u);
    EXPECT_EQ(stream.read(block, 3), 2u) << "a short block at the end";
}

TEST(StreamTest, PositionedReadsLeaveTheStreamAlone) {
    Stream stream = streamOf("abcdef");
    EXPECT_EQ(stream.getChar(), 'a');
    char block[4] = {};
    EXPECT_EQ(stream.readAt(block, 3, 2), 3u);
    EXPECT_EQ(std::string(block, 3), "cde");
    EXPECT_EQ(stream.getChar(), 'b') << "the stream stays where it was";
    EXPECT_EQ(stream.readAt(block, 3, 4), 2u) << "short at the end";
    EXPECT_EQ(stream.readAt(block, 3, 10), 0u);
    Stream pipe = pipeStreamOf("abc");
    EXPECT_EQ(pipe.readAt(block, 3, 0), 0u) << "a stream that cannot seek";
}

TEST(StreamTest, OpenFailsForMissingFile) { EXPECT_FALSE(Stream::open("/nonexistent/grids/file")); }

}  // namespace
