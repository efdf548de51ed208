// What the text readers share.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "grids/input/Text.h"
#include "tests/TestSupport.h"

namespace {

// Blanks are taken up to the first other character, which stays in the stream: getChar still gives
// the '4' of 42. False means the input ended first, after blanks alone or with nothing there at
// all.
TEST(TextTest, OverreadWhiteChars) {
    Stream stream = streamOf("  \t\r\n 42");
    EXPECT_TRUE(overreadWhiteChars(stream));
    EXPECT_EQ(stream.getChar(), '4');
    Stream blanks = streamOf("   \v\f");
    EXPECT_FALSE(overreadWhiteChars(blanks));
    Stream empty = streamOf("");
    EXPECT_FALSE(overreadWhiteChars(empty));
}

// A failed read counts as one of the numbers to skip, and skipping is stuck once a failure ends
// where the previous failure did. In "1 x 2" a skip of 2 takes the 1 and the first failure at x,
// so it passes; the next skip fails at x again. In "-+5" the lone minus fails but is consumed, so
// +5 can still be read.
TEST(TextTest, NumberSkipperTellsStuckTextFromProgress) {
    using Result = NumberSkipper::Result;
    using Kind = NumberSkipper::Kind;
    struct Case {
        const char *name;
        std::string text;
        Kind kind;
        std::vector<std::uint64_t> counts;  // one skip call each
        std::vector<Result> results;
    } cases[] = {
        {"numbers, then the end", "1 -2.5e3\r\n", Kind::real, {2, 1}, {Result::passed, Result::end}},
        {"text counts as a place, then is stuck", "1 x 2", Kind::real, {2, 1}, {Result::passed, Result::stuck}},
        {"stuck in the middle of a run", "1 x 2", Kind::real, {3}, {Result::stuck}},
        {"a sign alone is taken, then stuck", "-x", Kind::real, {1, 1}, {Result::passed, Result::stuck}},
        {"a failure that moved on is not stuck", "-+5", Kind::real, {2, 1}, {Result::passed, Result::end}},
        {"integer fields split long digit runs",
         "1234567 8",
         Kind::integer,
         {2, 1, 1},
         {Result::passed, Result::passed, Result::end}},
        {"a point is no integer", "1 2.5", Kind::integer, {2, 1, 1}, {Result::passed, Result::passed, Result::stuck}},
    };
    for (const Case &c : cases) {
        Stream stream = streamOf(c.text);
        // One skipper serves all the calls of a case, since it must remember between calls where
        // the last failure ended. The width of 6 makes 1234567 count as two integers, 123456 and
        // 7.
        NumberSkipper skipper(c.kind, c.kind == Kind::integer ? 6 : 0);
        std::vector<Result> results;
        for (std::uint64_t count : c.counts) results.push_back(skipper.skip(stream, count));
        EXPECT_EQ(results, c.results) << c.name;
    }
    // Where the position cannot be known, text that is no number counts as stuck at once.
    Stream pipe = pipeStreamOf("1 x 2");
    // In the seekable "1 x 2" above, the first failure at x still passes; here it is already
    // stuck.
    NumberSkipper skipper;
    EXPECT_EQ(skipper.skip(pipe, 1), Result::passed);
    EXPECT_EQ(skipper.skip(pipe, 1), Result::stuck);
}

TEST(TextTest, ManyNumbersPassedOverLeaveTheNextOneToRead) {
    // Runs long enough to cross blocks and buffer refills, in the spellings files use.
    struct Case {
        const char *name;
        std::string separator;
        std::string (*spell)(int);
    } cases[] = {
        {"plain integers", " ", [](int i) { return std::to_string(i); }},
        {"decimals over CRLF lines", "\r\n", [](int i) { return std::to_string(i) + ".25"; }},
        {"signed exponents", "\t", [](int i) { return "-" + std::to_string(i) + "E+00"; }},
    };
    for (const Case &c : cases) {
        std::string text;
        // The numbers count up from 0, so after `count` of them are skipped the next one spells
        // `count` itself.
        for (int i = 0; i < 200000; ++i) text += c.spell(i) + c.separator;
        for (const std::uint64_t count : {1u, 7u, 63u, 64u, 65u, 199999u}) {
            Stream stream = streamOf(text);
            NumberSkipper skipper;
            ASSERT_EQ(skipper.skip(stream, count), NumberSkipper::Result::passed) << c.name;
            float value = 0;
            ASSERT_EQ(stream.scanFloat(value), Scan::value) << c.name << " after " << count;
            // The expected value is parsed from the same spelling, so both sides round to float
            // alike. A skip that is one number off shows as a neighbouring value.
            EXPECT_EQ(value, std::stof(c.spell(static_cast<int>(count)))) << c.name << " after " << count;
        }
    }
}

// The signed read clamps to the 32-bit range, while the unsigned one keeps the low 32 bits: -5
// becomes 4294967296 - 5 = 4294967291.
TEST(TextTest, CountsAreHeldToThirtyTwoBits) {
    struct Case {
        const char *text;
        Scan read;
        std::int32_t count;           // as "%ld" brought to 32 bits
        std::uint32_t unsignedCount;  // as "%lu" brought to 32 bits
    } cases[] = {
        {" 300 ", Scan::value, 300, 300},
        {"-5", Scan::value, -5, 4294967291u},
        {"2147483648", Scan::value, 2147483647, 2147483648u},
        {"-2147483649", Scan::value, -2147483647 - 1, 2147483647u},
        {"99999999999999999999", Scan::value, 2147483647, 4294967295u},
        {"x", Scan::noValue, -1, 7},
        {" ", Scan::end, -1, 7},
    };
    for (const Case &c : cases) {
        Stream signedStream = streamOf(c.text);
        // The -1 here and the 7 below are marks: when nothing is read, the count must keep them.
        std::int32_t count = -1;
        EXPECT_EQ(readCount(signedStream, count), c.read) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        Stream unsignedStream = streamOf(c.text);
        std::uint32_t unsignedCount = 7;
        EXPECT_EQ(readUnsignedCount(unsignedStream, unsignedCount), c.read) << c.text;
        EXPECT_EQ(unsignedCount, c.unsignedCount) << c.text;
    }
}

}  // namespace
