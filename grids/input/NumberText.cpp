/*
 * Gathers the characters of one number into flags, leading digits and a power, then converts them
 * through std::from_chars. The characters must be added in text order, since each is read by the
 * flags that earlier ones set. A conversion writes that state out as short canonical text, bounded
 * however long the input ran, while nan and infinity are answered straight from the flags.
 */
#include "grids/input/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr std::int64_t kExponentLimit = 1000000000000;  // far beyond every finite value

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

template <typename Real>
Real convert(const char *text, std::size_t length, bool hex, bool negative, bool large) {
    Real value = 0;
    const auto [end, error] =
        std::from_chars(text, text + length, value, hex ? std::chars_format::hex : std::chars_format::general);
    (void)end;
    // from_chars reports overflow and underflow alike and leaves the value untouched, so `large`
    // chooses between infinity and zero.
    if (error == std::errc::result_out_of_range) {
        // What strtod gives when the rounded value leaves the type's range.
        value = large ? std::numeric_limits<Real>::infinity() : Real{0};
        return negative ? -value : value;
    }
    return value;
}

}  // namespace

void NumberText::add(char c) {
    if (c == '-' || c == '+') {
        // A sign opens the number or its exponent.
        if (inExponent_) {
            exponentNegative_ = c == '-';
        } else {
            negative_ = c == '-';
        }
        return;
    }
    if (special_) return;  // the rest of "nan" or "infinity"
    if (inExponent_) {
        // Testing before multiplying keeps the exponent below 10^13, so it cannot overflow however
        // many digits follow.
        if (exponent_ < kExponentLimit) exponent_ = exponent_ * 10 + (c - '0');
        return;
    }
    const char lower = static_cast<char>(c | 0x20);
    if (!hex_ && (lower == 'n' || lower == 'i')) {
        special_ = true;
        infinity_ = lower == 'i';
        return;
    }
    if (lower == 'x') {
        hex_ = true;
        return;
    }
    if (c == '.') {
        inFraction_ = true;
        return;
    }
    if ((!hex_ && lower == 'e') || (hex_ && lower == 'p')) {
        inExponent_ = true;
        return;
    }
    if (!(hex_ ? isHexDigit(c) : (c >= '0' && c <= '9'))) return;
    // For "0.0012e3" the two zeros after the point bring pointShift_ to -2, "12" is kept, and
    // power() gives 3 - 2 = 1: 0.12e1, or 1.2.
    if (digits_ == 0 && c == '0') {
        // A leading zero: only its place counts, and only after the point.
        if (inFraction_) --pointShift_;
        return;
    }
    // Counted even when the digit itself is dropped below, as it still scales the value.
    if (!inFraction_) ++pointShift_;
    if (digits_ < kKeptDigits) {
        text_[digits_++] = c;
    } else if (c != '0') {
        sticky_ = true;
    }
}

std::int64_t NumberText::power() const {
    // A hexadecimal point shift counts hexadecimal places: four binary ones each.
    const std::int64_t explicitPower = exponentNegative_ ? -exponent_ : exponent_;
    return explicitPower + (hex_ ? 4 * pointShift_ : pointShift_);
}

std::size_t NumberText::canonical(char *out, std::size_t size) const {
    std::size_t length = 0;
    if (negative_) out[length++] = '-';
    if (digits_ == 0) {
        out[length++] = '0';
        return length;
    }
    // Hexadecimal digits get no "0x" here, because from_chars accepts no prefix.
    out[length++] = '0';
    out[length++] = '.';
    for (int i = 0; i < digits_; ++i) out[length++] = text_[i];
    // The extra 1 puts the text just above the kept digits, so a value past a halfway case is not
    // rounded as a tie.
    if (sticky_) out[length++] = '1';
    const int written =
        std::snprintf(out + length, size - length, "%c%lld", hex_ ? 'p' : 'e', static_cast<long long>(power()));
    return length + static_cast<std::size_t>(written);
}

template <typename Real>
Real NumberText::to() const {
    if (special_) {
        const Real value = infinity_ ? std::numeric_limits<Real>::infinity() : std::numeric_limits<Real>::quiet_NaN();
        return negative_ ? -value : value;
    }
    char text[kKeptDigits + 48];
    const std::size_t length = canonical(text, sizeof text);
    return convert<Real>(text, length, hex_, negative_, power() > 0);
}

float NumberText::toFloat() const { return to<float>(); }

double NumberText::toDouble() const { return to<double>(); }
