// The buffered scanner against the C library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grids/input/Stream.h"
#include "grids/input/TextInput.h"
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

// The buffered scanner with its smallest buffer against the C library, call after call
// over text in the spellings that files hold and that they should not, shifted byte by
// byte so that every number meets a refill at every place; and the scanner over the same
// text held in memory, as lines and fields that other readers hand over are scanned.
TEST(TextInputTest, MatchesTheCLibraryAcrossRefills) {
    const std::string text =
        "12.5 -3e-2 0x1p4 nan inf infinity -infinx 1..2 -.5e+ +7 0x. 0xg 99999999999999999999\r\n"
        "1234567 -32767-32767 00012 1e5e3 NaN(1) 3.4028236e38 .e1 abc 1,5 \t\v\f-0 "
        "1.000000059604644775390625000000000000000000000000000000000000000001 7 "
        " 5.5098000E+02-1.2500000E-01 1.25e+02 -2.5E-07 1e-45 1e-50 7E38 -0.0e5 1.e3 .5e1 1E+ 1e+2x\n"
        // Surfer's and GDAL's blanks among plain numbers, and exponents that end a number early.
        "1369.7376708984 1.70141e+38 1365.1868896484 1.70141E+38 -2.5e-07 1.e5 1e5.5 1e5e3 3e+ 2e-x "
        "-3.4028234663852886e+38 1e+400 1360.1997070312 1e-400 .5e-1 -.5E+1 1e05 1.70141e+38\n"
        // Fixed-width integer fields as a DEM writes them: voids fill their field and touch.
        "  1737-32767-32767-32767  1739   -12-32767 123456-12345-123456-1 12345-  +12-3 -1-2-3 1-+2 7--8 "
        "-32767-32767-32767-32767-32767-32767-32767-32767-32767-32767-32767-32767  1740";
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
    add("scanFloat", [&](auto &s) {
        float v = 0;
        const int r = code(s.scanFloat(v));
        return valued(r, r == 1 ? v : 0);
    });
    add("scanDouble", [&](auto &s) {
        double v = 0;
        const int r = code(s.scanDouble(v));
        return valued(r, r == 1 ? v : 0);
    });
    add("skipFloat", [](auto &s) { return std::to_string(code(s.skipFloat())); });
    add("scanLong", [](auto &s) {
        long v = 0;
        const int r = code(s.scanLong(v));
        return std::to_string(r) + " " + std::to_string(v);
    });
    add("scanUnsignedLong", [](auto &s) {
        unsigned long v = 0;
        const int r = code(s.scanUnsignedLong(v));
        return std::to_string(r) + " " + std::to_string(v);
    });
    add("scanShort", [](auto &s) {
        short v = 0;
        const int r = code(s.scanShort(v));
        return std::to_string(r) + " " + std::to_string(v);
    });
    add("scanInt(6)", [](auto &s) {
        int v = 0;
        const int r = code(s.scanInt(v, 6));
        return std::to_string(r) + " " + std::to_string(v);
    });
    add("skipInt(6)", [](auto &s) { return std::to_string(code(s.skipInt(6))); });
    add("scanToken(5)", [](auto &s) {
        char t[6] = {};
        const int r = code(s.scanToken(t, 5));
        return std::to_string(r) + " " + t;
    });
    add("scanChars(7)", [](auto &s) {
        char t[8] = {};
        const int r = code(s.scanChars(t, 7));
        return std::to_string(r) + " " + t;
    });
    add("skipFloats(3)", [](auto &s) {
        std::uint64_t n = 0;
        const int r = code(s.skipFloats(3, n));
        return std::to_string(r) + " " + std::to_string(n);
    });
    add("skipInts(6, 4)", [](auto &s) {
        std::uint64_t n = 0;
        const int r = code(s.skipInts(6, 4, n));
        return std::to_string(r) + " " + std::to_string(n);
    });
    add("skipInts(0, 5)", [](auto &s) {
        std::uint64_t n = 0;
        const int r = code(s.skipInts(0, 5, n));
        return std::to_string(r) + " " + std::to_string(n);
    });
    add("skipInts(6, 25)", [](auto &s) {
        std::uint64_t n = 0;
        const int r = code(s.skipInts(6, 25, n));
        return std::to_string(r) + " " + std::to_string(n);
    });
    add("scanFloatsEvery(1, 9, 3)", [&](auto &s) {
        float v[3] = {-1, -1, -1};
        std::uint64_t place = 0;
        const int r = code(s.scanFloatsEvery(1, 9, 3, v, place));
        return std::to_string(r) + " " + std::to_string(place) + " " + show(v[1]) + " " + show(v[2]);
    });
    add("scanIntsEvery(6, 0, 7, 2)", [](auto &s) {
        int v[4] = {-1, -1, -1, -1};
        std::uint64_t place = 0;
        const int r = code(s.scanIntsEvery(6, 0, 7, 2, v, place));
        return std::to_string(r) + " " + std::to_string(place) + " " + std::to_string(v[0]) + " " +
               std::to_string(v[3]);
    });
    // Fields of up to eight characters are placed by the kernel; any other width (0: no
    // limit) by the general loop.
    const auto intsEvery = [&](const char *name, int width, std::uint64_t from, std::uint64_t stride) {
        add(name, [=](auto &s) {
            int v[30] = {};
            std::uint64_t place = 0;
            const int r = code(s.scanIntsEvery(width, from, 30, stride, v, place));
            std::string values;
            for (std::uint64_t i = (from + stride - 1) / stride; i * stride < place; ++i)
                values += " " + std::to_string(v[i]);
            return std::to_string(r) + " " + std::to_string(place) + values;
        });
    };
    intsEvery("scanIntsEvery(6, 1, 30, 1)", 6, 1, 1);
    intsEvery("scanIntsEvery(8, 0, 30, 1)", 8, 0, 1);
    intsEvery("scanIntsEvery(1, 2, 30, 2)", 1, 2, 2);
    intsEvery("scanIntsEvery(0, 2, 30, 3)", 0, 2, 3);
    intsEvery("scanIntsEvery(12, 0, 30, 1)", 12, 0, 1);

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

// Decimals of one to nineteen digits, as GDAL, Surfer and R write them, and numbers with an
// exponent, take each number's correctly rounded float, as strtof gives it: among them ones
// whose nearest double lies exactly halfway between two floats (where rounding twice would
// go wrong) and ones that are such a midpoint, each read alone and as every n-th number of
// a row.
TEST(TextInputTest, DecimalsRoundAsTheCLibrary) {
    std::vector<std::string> numbers = {
        // Their nearest doubles are midpoints between two floats; they are not.
        "632.7487487792969",
        "0.01591265480965376",
        "11.63099718093872",
        "0.03565334342420101",
        "0.2583453208208084",
        "623.3719787597656",
        "-726.1091613769531",
        "0.04126422293484211",
        "16777217",  // 2^24 + 1, itself a midpoint
        // With exponents: blanks as Surfer and GDAL write them, beyond the range of floats.
        "1.70141e+38",
        "-3.4028234663852886e+38",
        "1e-45",
        "1e-50",
        "7E38",
        "1.e5",
        "-2.5E-07",
        "1e400",
        "1.000000178813934326",    // just below the midpoint of 1 + 2^-23 and 1 + 2^-22
        "16777219.0000000001",     // a midpoint plus a little, past nineteen digits
        "1.00000017881393432617",  // 1 + 3 x 2^-24 exactly, twenty digits
        "1369.7376708984",
        "-0.000000000000000001234567890123",
        "9999999999999999999",
        "0.9999999999999999999",
        "340282356779733661637539395458142568447.9",
    };
    std::uint64_t seed = 20261218;
    const auto next = [&seed] {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        return seed >> 11;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string digits = std::to_string(next() % 10000000000000000000u);
        digits.resize(std::min<std::size_t>(digits.size(), 1 + next() % 19));
        const std::size_t point = next() % (digits.size() + 1);
        std::string number = (next() % 2 ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
        numbers.push_back(number);
    }
    std::string row;
    for (const std::string &number : numbers) row += number + (row.size() % 7 == 0 ? "\n" : " ");
    TextInput one{std::string_view(row)};
    for (const std::string &number : numbers) {
        float value = 0;
        ASSERT_EQ(one.scanFloat(value), 1) << number;
        EXPECT_EQ(show(value), show(std::strtof(number.c_str(), nullptr))) << number;
    }
    for (std::uint64_t stride : {1, 3}) {
        TextInput every{std::string_view(row)};
        std::vector<float> kept(numbers.size());
        std::uint64_t place = 0;
        ASSERT_EQ(every.scanFloatsEvery(0, numbers.size(), stride, kept.data(), place), 1);
        for (std::size_t i = 0; i < numbers.size(); i += stride) {
            EXPECT_EQ(show(kept[i / stride]), show(std::strtof(numbers[i].c_str(), nullptr))) << numbers[i];
        }
    }
}

}  // namespace
