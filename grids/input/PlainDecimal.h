// The float of a number that a scan takes whole: an optional sign, digits with at most one
// point, at least one digit, maybe an exponent. Most plain decimals are worked out from
// their digits in a division or two; the rest take the full conversion. Either way the
// value is strtof's, bit for bit.
//
// The block kernels compile these for more than one instruction set, so each function but
// exactFloat (compiled once, for every processor) is inlined wherever it is used: no shared
// out-of-line copy could run on the wrong processor.
#pragma once

#include <bit>
#include <cstdint>

namespace plain_decimal {

struct Decimal {
    bool negative = false;
    bool exponent = false;       // an exponent follows the digits (where the reader allows one)
    std::uint64_t mantissa = 0;  // meaningful for up to 19 digits
    int digits = 0;
    int fraction = 0;  // digits after the point
};

constexpr float kFloatPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
constexpr double kDoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The 29 low bits of a double's significand, which a float drops, and what they hold at a
// midpoint between two floats (for doubles in the range of normal floats).
constexpr std::uint64_t kBelowFloat = (std::uint64_t{1} << 29) - 1;
constexpr std::uint64_t kFloatMidpoint = std::uint64_t{1} << 28;

// What strtof gives for the whole number `text` .. `end` (a plain decimal, maybe with an
// exponent), however many digits it has.
float exactFloat(const unsigned char *text, const unsigned char *end);

// The digits of a number `p` .. `end` that the block classifier found clean (an optional
// sign, digits with at most one point, maybe an exponent, which is only noted): no form to
// check, and no branch but the loop's.
[[gnu::always_inline]] inline Decimal cleanDecimal(const unsigned char *p, const unsigned char *end) {
    Decimal decimal;
    decimal.negative = *p == '-';
    p += *p == '-' || *p == '+' ? 1 : 0;
    const unsigned char *point = end;
    std::uint64_t mantissa = 0;
    int others = 0;  // bytes that are no digit: the point, or an exponent's
    for (const unsigned char *c = p; c < end; ++c) {
        const unsigned digit = static_cast<unsigned>(*c - '0');
        const bool isDigit = digit < 10;
        mantissa = isDigit ? mantissa * 10 + digit : mantissa;
        point = isDigit ? point : c;
        others += isDigit ? 0 : 1;
    }
    decimal.exponent = others > 1 || (others == 1 && *point != '.');
    decimal.mantissa = mantissa;
    decimal.digits = static_cast<int>(end - p) - (point != end ? 1 : 0);
    decimal.fraction = point != end ? static_cast<int>(end - point - 1) : 0;
    return decimal;
}

// The value of the number `text` .. `end`, whose digits are `decimal`: a plain decimal, or
// one with an exponent.
[[gnu::always_inline]] inline float plainValue(const unsigned char *text, const unsigned char *end,
                                               const Decimal &decimal) {
    if (decimal.exponent) return exactFloat(text, end);
    if (decimal.digits <= 19 && decimal.mantissa <= (std::uint64_t{1} << 24) && decimal.fraction <= 10) {
        // Both operands are exact floats, so the one rounding of the division is the
        // correctly rounded value.
        const float exact = static_cast<float>(decimal.mantissa) / kFloatPowersOfTen[decimal.fraction];
        return decimal.negative ? -exact : exact;
    }
    if (decimal.digits <= 19 && decimal.mantissa <= (std::uint64_t{1} << 53) && decimal.fraction <= 22) {
        // The quotient of two exact doubles is the decimal rounded once, to a double. Every
        // midpoint between two floats is a double, and rounding to nearest keeps a number
        // and its rounded double on the same side of each: unless the double is such a
        // midpoint, rounding it to a float gives the decimal's own float. Fifteen-digit
        // numbers, as GDAL and Surfer write them, are read here.
        const double near = static_cast<double>(decimal.mantissa) / kDoublePowersOfTen[decimal.fraction];
        if ((std::bit_cast<std::uint64_t>(near) & kBelowFloat) != kFloatMidpoint) {
            const auto exact = static_cast<float>(near);
            return decimal.negative ? -exact : exact;
        }
    }
    return exactFloat(text, end);
}

}  // namespace plain_decimal
