// The text of one number as the scanner accepts it, kept in bounded memory however long
// the number runs, and its exact conversion.
//
// A correctly rounded conversion depends on the first ~770 significant digits of a
// decimal (fewer for a hexadecimal) and, beyond them, only on whether any digit that
// follows is not zero. So the text keeps the sign, those leading significant digits, one
// "sticky" digit standing for every non-zero digit dropped, and the power that places the
// point; the value it gives is bit for bit what strtof and strtod give for the full text.
#pragma once

#include <cstddef>
#include <cstdint>

class NumberText {
public:
    // Characters as the scanner accepts them, in order: an optional sign; "nan", "inf" or
    // "infinity" in any case; or digits (hexadecimal ones after a "0x" prefix) with at most
    // one point and an exponent letter ('e', or 'p' after "0x") followed by an optional
    // sign and digits.
    void add(char c);

    // The value that strtof (strtod) gives for the text; the text must hold a number that
    // they convert (at least one digit, or a full "nan"/"inf").
    float toFloat() const;
    double toDouble() const;

private:
    // Enough for a correctly rounded double: 767 significant digits decide a halfway case.
    static constexpr int kKeptDigits = 800;

    // The number as canonical text in `out`: "-0.DDDDe-12" or "-0x0.HHHHp-12", or the
    // special word. Returns its length.
    std::size_t canonical(char *out, std::size_t size) const;
    // The power of the base (10, or 2 for hexadecimal) that multiplies 0.DDD...
    std::int64_t power() const;
    // toFloat and toDouble, for either type.
    template <typename Real>
    Real to() const;

    bool negative_ = false;
    bool hex_ = false;
    bool special_ = false;  // nan or inf
    bool inFraction_ = false;
    bool inExponent_ = false;
    bool exponentNegative_ = false;
    bool sticky_ = false;    // a non-zero digit was dropped
    bool infinity_ = false;  // the special word is "inf" (else "nan")
    int digits_ = 0;         // significant digits kept in text_
    // Where the point stands: the value is 0.DDD... times the base to this power (and
    // times 10 or 2 to the explicit exponent). Integer digits from the first significant
    // one on add one; zeros between the point and the first significant digit take one.
    std::int64_t pointShift_ = 0;
    std::int64_t exponent_ = 0;  // the explicit exponent, held within +-10^12
    char text_[kKeptDigits];
};
