// What each typed scan returns, stores and consumes. The readers depend on these
// results, so both engines of Stream reproduce the whole table (the suite runs once with
// each), and the buffered scanner is compared with the C library call by call.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grids/NumberBlocks.h"
#include "grids/TextInput.h"
#include "tests/TestSupport.h"

namespace {

// A temporary file holding `text`, at its first byte.
FILE *copyOf(const std::string &text) {
    FILE *file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error("tmpfile failed");
    std::fwrite(text.data(), 1, text.size(), file);
    std::rewind(file);
    return file;
}

std::string restOf(Stream &stream) {
    std::string rest;
    for (int c; (c = stream.getChar()) != EOF;) rest.push_back(static_cast<char>(c));
    return rest;
}

std::string show(double value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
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
    {"float hexadecimal prefix alone is consumed", "0xp3", scanFloat, {0, "", "p3"}},
    {"float hexadecimal prefix and point", "0x.", scanFloat, {1, "0", ""}},
    {"float broken infinity is consumed", "infinx", scanFloat, {0, "", ""}},
    {"float second exponent ends it", "1e5e3", scanFloat, {1, "100000", "e3"}},
    {"float negative zero", "-0.0", scanFloat, {1, "-0", ""}},
    // Rounding looks at every digit: exactly halfway between 1 and the next float goes
    // to the even one, anything above goes up, even 900 digits on.
    {"float halfway", "1.000000059604644775390625", scanFloat, {1, "1", ""}},
    {"float just above halfway", "1.000000059604644775390625" + std::string(900, '0') + "1", scanFloat,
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

TEST(StreamTest, LinesAsFgetsReadsThem) {
    struct Line {
        std::string text;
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
        for (std::size_t length; (length = stream.readLine(buffer.data(), buffer.size())) > 0;) {
            EXPECT_EQ(buffer[length], '\0');
            lines.emplace_back(buffer.data(), length);
        }
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST(StreamTest, ATextInMemoryIsTheWholeInput) {
    // One scanner takes line after line, longer and shorter than the one before.
    struct Line {
        std::string text;
        std::vector<float> values;
        int next;  // the character after the last value
    } cases[] = {
        {"1.5 -2.25", {1.5f, -2.25f}, EOF},
        {std::string(300, ' ') + "7e1 x", {70.0f}, 'x'},
        {"", {}, EOF},
        {"3,5", {3.0f}, ','},
    };
    TextInput line;
    float value = 0;
    for (const Line &c : cases) {
        ASSERT_TRUE(line.assign(c.text));
        std::vector<float> values;
        while (line.scanFloat(value) == 1) values.push_back(value);
        EXPECT_EQ(values, c.values) << c.text;
        EXPECT_EQ(line.getChar(), c.next) << c.text;
    }
    TextInput field{std::string_view("12.5", 3)};
    EXPECT_EQ(field.scanFloat(value), 1);
    EXPECT_EQ(value, 12.0f) << "the text ends where it is told to, not at a zero byte";
    EXPECT_TRUE(field.seek(0, SEEK_SET));
    EXPECT_EQ(field.getChar(), '1') << "the whole text stays for a seek back";
}

// The buffered scanner with its smallest buffer against the C library, call after call
// over text in the spellings that files hold and that they should not, shifted byte by
// byte so that every number meets a refill at every place; and the scanner over the same
// text held in memory, as lines and fields that other readers hand over are scanned.
TEST(StreamTest, TheBufferedScannerMatchesTheCLibraryAcrossRefills) {
    const std::string text =
        "12.5 -3e-2 0x1p4 nan inf infinity -infinx 1..2 -.5e+ +7 0x. 0xg 99999999999999999999\r\n"
        "1234567 -32767-32767 00012 1e5e3 NaN(1) 3.4028236e38 .e1 abc 1,5 \t\v\f-0 "
        "1.000000059604644775390625000000000000000000000000000000000000000001 7 "
        " 5.5098000E+02-1.2500000E-01 1.25e+02 -2.5E-07 1e-45 1e-50 7E38 -0.0e5 1.e3 .5e1 1E+ 1e+2x";
    // One call, made the same way on either side; it gives its result and value as text.
    struct Call {
        const char *name;
        std::function<std::string(Stream &)> stdio;
        std::function<std::string(TextInput &)> buffered;
    };
    std::vector<Call> calls;
    const auto add = [&](const char *name, auto scan) {
        calls.push_back({name, [scan](Stream &s) { return scan(s); }, [scan](TextInput &s) { return scan(s); }});
    };
    const auto valued = [](int result, double value) { return std::to_string(result) + " " + show(value); };
    add("scanFloat", [&](auto &s) { float v = 0; const int r = s.scanFloat(v); return valued(r, r == 1 ? v : 0); });
    add("scanDouble", [&](auto &s) { double v = 0; const int r = s.scanDouble(v); return valued(r, r == 1 ? v : 0); });
    add("skipFloat", [](auto &s) { return std::to_string(s.skipFloat()); });
    add("scanLong", [](auto &s) { long v = 0; const int r = s.scanLong(v); return std::to_string(r) + " " + std::to_string(v); });
    add("scanUnsignedLong", [](auto &s) { unsigned long v = 0; const int r = s.scanUnsignedLong(v); return std::to_string(r) + " " + std::to_string(v); });
    add("scanShort", [](auto &s) { short v = 0; const int r = s.scanShort(v); return std::to_string(r) + " " + std::to_string(v); });
    add("scanInt(6)", [](auto &s) { int v = 0; const int r = s.scanInt(v, 6); return std::to_string(r) + " " + std::to_string(v); });
    add("skipInt(6)", [](auto &s) { return std::to_string(s.skipInt(6)); });
    add("scanToken(5)", [](auto &s) { char t[6] = {}; const int r = s.scanToken(t, 5); return std::to_string(r) + " " + t; });
    add("scanChars(7)", [](auto &s) { char t[8] = {}; const int r = s.scanChars(t, 7); return std::to_string(r) + " " + t; });
    add("skipFloats(3)", [](auto &s) { std::uint64_t n = 0; const int r = s.skipFloats(3, n); return std::to_string(r) + " " + std::to_string(n); });
    add("skipInts(6, 4)", [](auto &s) { std::uint64_t n = 0; const int r = s.skipInts(6, 4, n); return std::to_string(r) + " " + std::to_string(n); });
    add("skipInts(0, 5)", [](auto &s) { std::uint64_t n = 0; const int r = s.skipInts(0, 5, n); return std::to_string(r) + " " + std::to_string(n); });
    add("scanFloatsEvery(1, 9, 3)", [&](auto &s) {
        float v[3] = {-1, -1, -1};
        std::uint64_t place = 0;
        const int r = s.scanFloatsEvery(1, 9, 3, v, place);
        return std::to_string(r) + " " + std::to_string(place) + " " + show(v[1]) + " " + show(v[2]);
    });
    add("scanIntsEvery(6, 0, 7, 2)", [](auto &s) {
        int v[4] = {-1, -1, -1, -1};
        std::uint64_t place = 0;
        const int r = s.scanIntsEvery(6, 0, 7, 2, v, place);
        return std::to_string(r) + " " + std::to_string(place) + " " + std::to_string(v[0]) + " " + std::to_string(v[3]);
    });

    for (std::size_t shift = 0; shift < 2 * TextInput::kMinimumCapacity + 3; ++shift) {
        const std::string shifted = std::string(shift, ' ') + text;
        for (const Call &call : calls) {
            Stream stdio(copyOf(shifted), Stream::Engine::stdio);
            FILE *mine = copyOf(shifted);
            TextInput input(fileno(mine), TextInput::kMinimumCapacity);
            TextInput inMemory{std::string_view(shifted)};
            for (int step = 0; step < 200; ++step) {
                const std::string expected = call.stdio(stdio);
                ASSERT_EQ(call.buffered(input), expected) << call.name << ", shift " << shift << ", call " << step;
                ASSERT_EQ(input.tell(), stdio.tell()) << call.name << ", shift " << shift << ", call " << step;
                ASSERT_EQ(call.buffered(inMemory), expected) << call.name << " in memory, shift " << shift;
                ASSERT_EQ(inMemory.tell(), stdio.tell()) << call.name << " in memory, shift " << shift;
                if (expected[0] == '-') break;  // EOF
                // Past text that no call takes.
                if (expected[0] == '0') {
                    const int c = stdio.getChar();
                    ASSERT_EQ(input.getChar(), c);
                    ASSERT_EQ(inMemory.getChar(), c);
                }
            }
            std::fclose(mine);
        }
    }
}

}  // namespace

namespace {

// Blocks of the characters number text is made of, and of a few that break it.
std::string randomBlock(std::uint32_t &seed) {
    static const char kAlphabet[] = "   \n\r\t0123456789012345678901234567890123456789..--+eEx,";
    std::string block(number_blocks::kBlock, ' ');
    for (char &c : block) {
        seed = seed * 1664525u + 1013904223u;
        c = kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
    }
    return block;
}

}  // namespace

// The classifier is built twice (baseline and AVX2); where both run, they must agree on
// every block, so that the baseline copy, which this machine may never choose, is checked.
TEST(StreamTest, BlockClassifierCopiesAgree) {
    const number_blocks::Kernels *wide = number_blocks::wideKernels();
    if (wide == nullptr) GTEST_SKIP() << "only the baseline copy runs here";
    const number_blocks::Kernels &baseline = number_blocks::baselineKernels();
    const auto same = [](const number_blocks::Clean &a, const number_blocks::Clean &b) {
        return a.length == b.length && a.count == b.count && a.starts == b.starts && a.ends == b.ends;
    };
    std::uint32_t seed = 12345;
    for (int i = 0; i < 200000; ++i) {
        const std::string block = randomBlock(seed);
        const auto *bytes = reinterpret_cast<const unsigned char *>(block.data());
        ASSERT_TRUE(same(baseline.realNumbers(bytes), wide->realNumbers(bytes))) << "reals: \"" << block << "\"";
        const int width = i % 8;
        ASSERT_TRUE(same(baseline.integers(bytes, width), wide->integers(bytes, width)))
            << "integers of width " << width << ": \"" << block << "\"";
    }
}
