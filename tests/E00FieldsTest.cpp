#include <gtest/gtest.h>

#include <locale.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "grids/formats/E00Fields.h"

namespace {

// What the C library reads from `line` with "%f%f%f%f%f", in the C locale.
struct Scanned {
    int count;
    float values[5];
};

Scanned scanf5(const std::string &line) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t host = uselocale(c);
    Scanned scanned{};
    const int count = std::sscanf(line.c_str(), "%f%f%f%f%f", &scanned.values[0], &scanned.values[1],
                                  &scanned.values[2], &scanned.values[3], &scanned.values[4]);
    scanned.count = count < 0 ? 0 : count;
    uselocale(host);
    return scanned;
}

// The fields of `line`, all kept, against the C library: the same count and the same
// values, bit for bit.
void expectAsScanf(const std::string &line) {
    float values[5];
    const int fields = readE00Fields(line, 0x1f, values);
    ASSERT_GE(fields, 0) << '"' << line << '"';
    const Scanned expected = scanf5(line);
    ASSERT_EQ(fields, expected.count) << '"' << line << '"';
    for (int i = 0; i < fields; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(expected.values[i]))
            << "field " << i << " of \"" << line << "\": " << values[i] << " against " << expected.values[i];
    }
}

TEST(E00FieldsTest, LinesAsARCWritesThemReadAsScanfReadsThem) {
    for (const char *line : {
             " 1.5713198E+03 1.5692786E+03 1.5653439E+03 1.5614954E+03 1.5579479E+03",
             // Negative values touch the field before them; the nodata value of a float grid.
             "-2.1474836E+09-2.1474836E+09 1.5653439E+03-1.0000000E-03-0.0000000E+00",
             // The last line of a row holds what is left of it.
             " 1.5713198E+03 1.5692786E+03 1.5653439E+03 1.5614954E+03",
             " 1.5713198E+03 1.5692786E+03 1.5653439E+03",
             " 1.5713198E+03-1.5692786E+03",
             "-9.9999999E-01",
             // What another writer may put first, and a small 'e': "%f" reads them alike.
             "+1.2500000e+02\t1.2500000E-02 1.2500000E+00",
             // Halfway between two floats (2^24 + 1): rounded to even, as strtof does.
             " 1.6777217E+07 1.6777219E+07 3.3554434E+07",
             // Beyond the powers of ten a double holds exactly, and below a float's normal range.
             " 1.2345678E+38 3.4028234E+38 1.1754943E-38 1.0000000E-40 1.4012985E-45",
         }) {
        expectAsScanf(line);
    }
}

TEST(E00FieldsTest, OnlyKeptFieldsAreConverted) {
    float values[5] = {-1, -1, -1, -1, -1};
    ASSERT_EQ(readE00Fields(" 1.0000000E+00 2.0000000E+00 3.0000000E+00 4.0000000E+00 5.0000000E+00", 0b10100, values),
              5);
    EXPECT_EQ(values[0], -1.0f);
    EXPECT_EQ(values[1], -1.0f);
    EXPECT_EQ(values[2], 3.0f);
    EXPECT_EQ(values[3], -1.0f);
    EXPECT_EQ(values[4], 5.0f);
}

// Anything but whole fields of that layout is left to the full rules, also where "%f"
// would read the same numbers; so is a value that strtof takes out of range.
TEST(E00FieldsTest, OtherLinesAreLeftToTheFullRules) {
    for (const char *line : {
             "",
             " 1.5713198E+03 1.5692786E+03 1.5653439E+03 1.5614954E+03 1.5579479E+03 1.0000000E+00",
             " 1.5713198E+03 1.5692786E+03 ",
             " 1.5713198E+031.5692786E+03",
             " 1.5713198E+03 1.569278xE+03",
             " 1.5713198D+03",
             " 1.57131980+03",
             " 15713198.E+03",
             "  .5713198E+03",
             " 1.5713198E+3 ",
             " 1.5713198E 03",
             " 3.5000000E+00 3.00000000E+0",
             "              ",
             " 1.0000000E+99",
             "-1.0000000E+39",
             " 3.30 000 0E+0",
         }) {
        float values[5];
        EXPECT_EQ(readE00Fields(line, 0x1f, values), -1) << '"' << line << '"';
    }
    float values[5];
    const std::string withZero(" 2.5000000E+00\0 1.0000000E+00", 28);
    EXPECT_EQ(readE00Fields(withZero, 0x1f, values), -1);
}

// Fields of every digit and exponent, positive and negative, against the C library:
// the conversion's fast path must round as strtof does everywhere it is taken.
TEST(E00FieldsTest, RandomFieldsReadAsScanfReadsThem) {
    std::mt19937_64 random(20261216);
    std::uniform_int_distribution<int> digit(0, 9), exponent(0, 37), sign(0, 1), fields(1, 5);
    for (int round = 0; round < 40000; ++round) {
        std::string line;
        const int count = fields(random);
        for (int f = 0; f < count; ++f) {
            char field[16];
            std::snprintf(field, sizeof field, "%c%d.%d%d%d%d%d%d%dE%c%02d", sign(random) ? '-' : ' ', digit(random),
                          digit(random), digit(random), digit(random), digit(random), digit(random), digit(random),
                          digit(random), sign(random) ? '-' : '+', exponent(random));
            line += field;
        }
        expectAsScanf(line);
        if (HasFatalFailure() || HasFailure()) return;
    }
}

}  // namespace
