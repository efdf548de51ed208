// What each typed scan of Stream finds, stores and consumes. The readers depend on these
// results, so both engines reproduce the whole table (the suite runs once with each).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace {

// Uses the stream up. The character is held in an int because EOF lies outside the range of
// characters.
std::string restOf(Stream &stream) {
    std::string rest;
    for (int c; (c = stream.getChar()) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
}

// One scan: its result, what it stored (empty when nothing), what it left unread.
struct Outcome {
    // 1 when an item was read or passed over, 0 when the text does not match, EOF when the input
    // ends before any item begins.
    int result;
    // Kept as text so that results compare by what they print: nan equals nan here, and -0 differs
    // from 0, neither of which holds for floating-point numbers.
    std::string value;
    std::string rest;
    bool operator==(const Outcome &) const = default;
};

// GoogleTest finds this by its name and argument type, and prints the three fields when a row
// fails.
void PrintTo(const Outcome &o, std::ostream *os) {
    *os << "{" << o.result << ", \"" << o.value << "\", \"" << o.rest << "\"}";
}

using Call = std::function<Outcome(Stream &)>;

// Each case gets a stream of its own. The scans leave rest empty; it is filled here, after the
// scan, because reading the remainder consumes it.
Outcome run(const std::string &input, const Call &scan) {
    Stream stream = streamOf(input);
    Outcome outcome = scan(stream);
    outcome.rest = restOf(stream);
    return outcome;
}

template <typename T, typename Read>
Call numeric(Read read, T unset) {
    // The lambda outlives this call, so it captures the member pointer and the starting value by
    // copy. No numeric row expects that starting value, so a scan that reports success without
    // storing anything fails its row.
    return [read, unset](Stream &stream) {
        T value = unset;
        const int result = code((stream.*read)(value));
        // Widening a float or a short to double is exact, so the text shows the value as it was
        // rounded to the narrow type: just above halfway prints 1.0000001192092896, the float
        // after 1.
        return Outcome{result, result == 1 ? show(static_cast<double>(value)) : "", ""};
    };
}

const Call scanFloat = numeric<float>(&Stream::scanFloat, -7.0f);
const Call scanDouble = numeric<double>(&Stream::scanDouble, -7.0);
const Call scanShort = numeric<short>(&Stream::scanShort, 7);
// Printed as an integer and not through numeric, because a double cannot hold a 64-bit LONG_MAX
// exactly and the row for overflow compares its last digit.
const Call scanLong = [](Stream &stream) {
    long value = -7;
    const int result = code(stream.scanLong(value));
    return Outcome{result, result == 1 ? std::to_string(value) : "", ""};
};
const Call scanUnsignedLong = [](Stream &stream) {
    unsigned long value = 7;
    const int result = code(stream.scanUnsignedLong(value));
    return Outcome{result, result == 1 ? std::to_string(value) : "", ""};
};
// A skip has nowhere to store a value, so its rows check only the result and what is left unread.
const Call skipFloat = [](Stream &stream) { return Outcome{code(stream.skipFloat()), "", ""}; };
// A width of 0 means no limit, as the rows for any length show. Otherwise the width counts the
// sign but not the blanks before it: with 6, "-32767-32767" splits after the first 7.
Call scanInt(int width) {
    return [width](Stream &stream) {
        int value = -7;
        const int result = code(stream.scanInt(value, width));
        return Outcome{result, result == 1 ? std::to_string(value) : "", ""};
    };
}
Call skipInt(int width) {
    return [width](Stream &stream) { return Outcome{code(stream.skipInt(width)), "", ""}; };
}
Call scanChars(int count) {
    return [count](Stream &stream) {
        // Zero-filled, so a read cut short still ends in a zero byte and can be taken as a string.
        // The count must stay below 32 to leave that byte in place.
        char chars[32] = {};
        const int result = code(stream.scanChars(chars, count));
        return Outcome{result, result == 1 ? chars : "", ""};
    };
}
Call skipChars(int count) {
    return [count](Stream &stream) { return Outcome{code(stream.skipChars(count)), "", ""}; };
}
Call scanToken(int width) {
    return [width](Stream &stream) {
        // The old text exposes a missing terminator: storing only the M of MSBFIRST would give
        // "Mnset". The width must stay below 100, so that the token and its zero byte fit.
        char token[100] = "unset";
        const int result = code(stream.scanToken(token, width));
        return Outcome{result, result == 1 ? token : "", ""};
    };
}

struct Case {
    const char *name;
    std::string input;
    Call scan;
    Outcome expected;
};

// The rows copy the scan objects above, which must therefore be defined first: objects of one file
// are initialised in order. A scan that fails may still have consumed input: "-x" gives 0 and
// leaves "x", while "abc" gives 0 and is left whole. The short row keeps the low 16 bits, 70000 -
// 65536 = 4464.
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
    {"float hexadecimal prefix alone is consumed", "0xp3", scanFloat, {0, "", "p3"}},
    {"float hexadecimal prefix and point", "0x.", scanFloat, {1, "0", ""}},
    {"float broken infinity is consumed", "infinx", scanFloat, {0, "", ""}},
    {"float second exponent ends it", "1e5e3", scanFloat, {1, "100000", "e3"}},
    {"float negative zero", "-0.0", scanFloat, {1, "-0", ""}},
    // Rounding looks at every digit: exactly halfway between 1 and the next float goes
    // to the even one, anything above goes up, even 900 digits on.
    {"float halfway", "1.000000059604644775390625", scanFloat, {1, "1", ""}},
    {"float just above halfway",
     "1.000000059604644775390625" + std::string(900, '0') + "1",
     scanFloat,
     {1, "1.0000001192092896", ""}},
    {"float underflow", "1e-50", scanFloat, {1, "0", ""}},
    {"float smallest", "1.4e-45", scanFloat, {1, "1.4012984643248171e-45", ""}},
    {"float empty input", "", scanFloat, {EOF, "", ""}},
    {"float only blanks", "   ", scanFloat, {EOF, "", ""}},
    {"double", "2.5x", scanDouble, {1, "2.5", "x"}},
    {"double of many digits", "0." + std::string(1000, '3'), scanDouble, {1, "0.33333333333333331", ""}},
    {"double huge exponent", "1e99999999999999999999", scanDouble, {1, "inf", ""}},
    {"double zero with huge exponent", "0e99999999999999999999", scanDouble, {1, "0", ""}},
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
    {"skip int of any length", " 12345678901 x", skipInt(0), {1, "", " x"}},
    // "%Nc": raw characters, line ends included; fewer at the end still count.
    {"chars take blanks and line ends", " a\nb cd", scanChars(5), {1, " a\nb ", "cd"}},
    {"chars cut short by the end", "ab", scanChars(5), {1, "ab", ""}},
    {"chars at the end", "", scanChars(5), {EOF, "", ""}},
    {"skip chars", "abc\ndefg", skipChars(5), {1, "", "efg"}},
    {"skip chars cut short", "ab", skipChars(5), {1, "", ""}},
    {"skip chars at the end", "", skipChars(5), {EOF, "", ""}},
    // "%Ns": field widths split long runs.
    {"token split after width", "totalrowbytesx 5", scanToken(13), {1, "totalrowbytes", "x 5"}},
    {"token of one", "  MSBFIRST", scanToken(1), {1, "M", "SBFIRST"}},
    {"token of three", "bilx", scanToken(3), {1, "bil", "x"}},
    {"token at end", " \n ", scanToken(3), {EOF, "", ""}},
};

TEST(StreamTest, TypedScansBehaveLikeFormattedInput) {
    for (const Case &c : kCases) {
        // A mismatch does not stop the loop, so one run lists all the rows that differ, by name.
        EXPECT_EQ(run(c.input, c.scan), c.expected) << c.name;
    }
}

TEST(StreamTest, CharactersBlocksAndPositions) {
    Stream stream = streamOf("abcdef");
    EXPECT_EQ(stream.getChar(), 'a');
    // The character pushed back is not the one read, so the next read must deliver the pushed one
    // and not fetch the input again.
    EXPECT_EQ(stream.ungetChar('z'), 'z');
    EXPECT_EQ(stream.getChar(), 'z');
    char block[3];
    EXPECT_EQ(stream.read(block, 3), 3u);
    EXPECT_EQ(std::string(block, 3), "bcd");
    // One character and a block of three have been read; the z pushed back and read again leaves
    // the count unchanged.
    EXPECT_EQ(stream.tell(), 4);
    // From 4 back to 2, where the c stands; reading it moves the position to 3.
    EXPECT_TRUE(stream.seek(-2, SEEK_CUR));
    EXPECT_EQ(stream.getChar(), 'c');
    // 3 - 10 would be -7. The seek is refused, and the next one starts from the beginning, so it
    // does not depend on where this one left the stream.
    EXPECT_FALSE(stream.seek(-10, SEEK_CUR)) << "before the start";
    EXPECT_TRUE(stream.seek(100, SEEK_SET)) << "past the end is allowed";
    EXPECT_EQ(stream.getChar(), EOF);
    stream.rewind();
    EXPECT_EQ(stream.getChar(), 'a') << "rewind clears the end of input";
    EXPECT_EQ(stream.read(block, 3), 3u);
    // After the a and "bcd" only "ef" remains, so the count returned, not the size asked for,
    // tells how much of the block is new.
    EXPECT_EQ(stream.read(block, 3), 2u) << "a short block at the end";
}

TEST(StreamTest, PositionedReadsLeaveTheStreamAlone) {
    Stream stream = streamOf("abcdef");
    EXPECT_EQ(stream.getChar(), 'a');
    char block[4] = {};
    // The arguments are the buffer, the number of bytes and the offset from the start: three bytes
    // from offset 2 are "cde", although the stream itself stands at 1.
    EXPECT_EQ(stream.readAt(block, 3, 2), 3u);
    EXPECT_EQ(std::string(block, 3), "cde");
    EXPECT_EQ(stream.getChar(), 'b') << "the stream stays where it was";
    EXPECT_EQ(stream.readAt(block, 3, 4), 2u) << "short at the end";
    EXPECT_EQ(stream.readAt(block, 3, 10), 0u);
    Stream pipe = pipeStreamOf("abc");
    // A pipe has no offsets to read from, so the result is 0 bytes, the same as for an offset past
    // the end.
    EXPECT_EQ(pipe.readAt(block, 3, 0), 0u) << "a stream that cannot seek";
}

TEST(StreamTest, OpenFailsForMissingFile) { EXPECT_FALSE(Stream::open("/nonexistent/grids/file")); }

// An opened file is read from its start and closed once, by the stream that holds it last:
// a host that reads for days keeps no descriptor of a file it read.
TEST(StreamTest, AnOpenedFileIsClosedByTheStreamThatHoldsItLast) {
    const TempDir dir;
    const std::string path = dir.write("grid.txt", "1 2 3");
    // Counts the entries Linux lists for this process. Listing the directory opens a descriptor of
    // its own, but it does so in each count and cancels out when two counts are compared.
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = openFiles();
    {
        Stream first = Stream::open(path.c_str());
        Stream second = Stream::open(path.c_str());
        EXPECT_EQ(openFiles(), before + 2);
        EXPECT_EQ(first.size(), 5);
        // The assignment must release the file second held before, or two would stay open; first
        // gives up its file and must not close it later.
        second = std::move(first);  // closes the second file
        EXPECT_EQ(openFiles(), before + 1);
        Stream third(std::move(second));
        // The whole text comes back, so neither asking for the size nor the two moves shifted the
        // reading position.
        EXPECT_EQ(restOf(third), "1 2 3");
        char block[2] = {};
        // A read by offset still works after the stream has been read to its end.
        EXPECT_EQ(third.readAt(block, 2, 2), 2u);
    }
    // The two streams that were moved from have nothing left to close, so the count returns to
    // where it began through third alone.
    EXPECT_EQ(openFiles(), before);
}

TEST(StreamTest, LinesAsFgetsReadsThem) {
    struct Line {
        std::string text;
        // The buffer also holds the terminating zero, so a size of 4 takes three characters at a
        // time: "abcdefg" and its line end arrive as "abc", "def" and "g" with the line end.
        std::size_t size;  // of the buffer
        std::vector<std::string> lines;
    } cases[] = {
        {"ab\ncd", 256, {"ab\n", "cd"}},
        {"ab\r\n\n", 256, {"ab\r\n", "\n"}},
        {"abcdefg\n", 4, {"abc", "def", "g\n"}},
        {std::string("a\0b\n", 4), 256, {std::string("a\0b\n", 4)}},
        {"", 256, {}},
    };
    for (const Line &c : cases) {
        Stream stream = streamOf(c.text);
        std::vector<std::string> lines;
        std::vector<char> buffer(c.size);
        // A length of 0 marks the end of the input. An empty line does not end the loop, because
        // its line end is counted.
        for (std::size_t length; (length = stream.readLine(buffer.data(), buffer.size())) > 0;) {
            EXPECT_EQ(buffer[length], '\0');
            // Built from the length returned, since a line may contain a zero byte: taken as a C
            // string, the fourth text would stop after its a.
            lines.emplace_back(buffer.data(), length);
        }
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(StreamTest, ATextInMemoryIsTheWholeInput) {
    // One stream takes line after line, longer and shorter than the one before, whatever
    // the engine of streams over files.
    struct Line {
        std::string text;
        std::vector<float> values;
        // An int, so that it can also hold EOF.
        int next;  // the character after the last value
    } cases[] = {
        {"1.5 -2.25", {1.5f, -2.25f}, EOF},
        {std::string(300, ' ') + "7e1 x", {70.0f}, 'x'},
        {"", {}, EOF},
        {"3,5", {3.0f}, ','},
    };
    Stream line = Stream::ofText("");
    float value = 0;
    for (const Line &c : cases) {
        // Fatal on failure, because the checks below would otherwise run on whatever the stream
        // held before.
        ASSERT_TRUE(line.replaceText(c.text));
        std::vector<float> values;
        while (line.scanFloat(value) == Scan::value) values.push_back(value);
        EXPECT_EQ(values, c.values) << c.text;
        // The scan that ended the loop passes over blanks but must leave a character that begins
        // no number, so the x after 7e1 and the comma after 3 are still there to read.
        EXPECT_EQ(line.getChar(), c.next) << c.text;
    }
    // The view covers "12." and leaves out the 5 that follows in memory; a scan running on to the
    // zero byte would give 12.5.
    Stream field = Stream::ofText(std::string_view("12.5", 3));
    EXPECT_EQ(field.scanFloat(value), Scan::value);
    EXPECT_EQ(value, 12.0f) << "the text ends where it is told to, not at a zero byte";
    // The scan has reached the end of the text, so this also checks that a seek makes the stream
    // readable again.
    EXPECT_TRUE(field.seek(0, SEEK_SET));
    EXPECT_EQ(field.getChar(), '1') << "the whole text stays for a seek back";
}

}  // namespace
