// Passing over plain numbers 64 bytes at a time.
//
// A block is classified into bit masks (bit i for byte i), and the masks tell which of its
// white-space separated tokens are numbers that one skip passes over whole: such a token
// starts a skip and ends it, so the skips over a run of them can be counted instead of
// made. Anything else (an exponent, "nan", a second point, a sign inside a token, a field
// too long for its width) ends the clean part of the block, and the caller takes that token
// one skip at a time.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace number_blocks {

constexpr int kBlock = 64;

struct Classes {
    std::uint64_t space = 0;  // ' ', '\t', '\n', '\v', '\f', '\r'
    std::uint64_t digit = 0;
    std::uint64_t dot = 0;
    std::uint64_t sign = 0;   // '-' or '+'
    std::uint64_t other = 0;  // anything else
};

inline Classes classify(const unsigned char *bytes) {
    Classes classes;
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * part));
        // '\t'..'\r' are the five bytes 9..13: moved to -128..-124, they are the only ones
        // below -123 as signed bytes. Digits likewise below -118 after moving '0' to -128.
        const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, blank),
                                           _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(119)), _mm_set1_epi8(-123)));
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(80)), _mm_set1_epi8(-118));
        const __m128i dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
        const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
        const int shift = 16 * part;
        const auto mask = [](__m128i m) { return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))); };
        classes.space |= mask(space) << shift;
        classes.digit |= mask(digit) << shift;
        classes.dot |= mask(dot) << shift;
        classes.sign |= mask(sign) << shift;
    }
#else
    for (int i = 0; i < kBlock; ++i) {
        const unsigned char c = bytes[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == ' ' || (c >= '\t' && c <= '\r')) classes.space |= bit;
        if (c >= '0' && c <= '9') classes.digit |= bit;
        if (c == '.') classes.dot |= bit;
        if (c == '-' || c == '+') classes.sign |= bit;
    }
#endif
    classes.other = ~(classes.space | classes.digit | classes.dot | classes.sign);
    return classes;
}

// A bit for each white-space byte of the 32 at `bytes`.
inline std::uint32_t spaceMask32(const unsigned char *bytes) {
#if defined(__SSE2__)
    std::uint32_t mask = 0;
    for (int part = 0; part < 2; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * part));
        const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                           _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(119)), _mm_set1_epi8(-123)));
        mask |= static_cast<std::uint32_t>(_mm_movemask_epi8(space)) << (16 * part);
    }
    return mask;
#else
    std::uint32_t mask = 0;
    for (int i = 0; i < 32; ++i) {
        if (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r')) mask |= std::uint32_t{1} << i;
    }
    return mask;
#endif
}

// The clean numbers at the start of a block.
struct Clean {
    int length = 0;            // bytes from the block's start that hold only clean tokens and white space
    std::uint64_t starts = 0;  // a bit at the first byte of each of those tokens
    std::uint64_t ends = 0;    // a bit at the last byte of each
};

// `bad`: bits that no clean token may hold. The clean part ends where the first token
// with such a bit starts, or where the last token starts when it may run on past the
// block.
inline Clean cleanPart(std::uint64_t space, std::uint64_t bad) {
    const std::uint64_t token = ~space;
    const std::uint64_t starts = token & ~(token << 1);
    int length = kBlock;
    if (token >> 63) length = 63 - std::countl_zero(starts);
    const std::uint64_t within = length == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    if (const std::uint64_t inside = bad & within) {
        // Back to the start of the token that holds the first bad byte.
        const std::uint64_t first = inside & (~inside + 1);
        length = 63 - std::countl_zero(starts & ((first - 1) | first));
    }
    Clean clean;
    clean.length = length;
    const std::uint64_t kept = length == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    clean.starts = starts & kept;
    clean.ends = token & ~(token >> 1) & kept;
    return clean;
}

// Tokens that "%*f" passes over whole: an optional sign at the start, digits with at most
// one point, at least one digit.
inline Clean realNumbers(const unsigned char *bytes) {
    const Classes c = classify(bytes);
    const std::uint64_t token = ~c.space;
    const std::uint64_t starts = token & ~(token << 1);
    const std::uint64_t lasts = token & ~(token >> 1);
    // The byte after the digits that follow a point: a second point there ends the number.
    const std::uint64_t afterDot = c.dot << 1;
    const std::uint64_t runEnds = (c.digit + (afterDot & c.digit)) & ~c.digit;
    const std::uint64_t bad = c.other | (c.sign & ~starts) | ((runEnds | afterDot) & c.dot) | (lasts & c.sign) |
                              (lasts & c.dot & ~(c.digit << 1));
    return cleanPart(c.space, bad);
}

// Tokens that "%*Nd" passes over whole: an optional sign at the start and digits, at most
// `width` characters in all (no limit for 0).
inline Clean integers(const unsigned char *bytes, int width) {
    const Classes c = classify(bytes);
    const std::uint64_t token = ~c.space;
    const std::uint64_t starts = token & ~(token << 1);
    const std::uint64_t lasts = token & ~(token >> 1);
    std::uint64_t tooLong = 0;
    if (width > 0 && width < kBlock - 1) {
        // Bytes that end a run of width + 1 token bytes, found by doubling the run length:
        // `run` marks bytes with `length` token bytes up to and including them.
        std::uint64_t run = token;
        int length = 1;
        while (2 * length <= width + 1) {
            run &= run << length;
            length *= 2;
        }
        if (length < width + 1) run &= run << (width + 1 - length);
        tooLong = run;
    }
    const std::uint64_t bad = c.other | c.dot | (c.sign & ~starts) | (lasts & c.sign) | tooLong;
    return cleanPart(c.space, bad);
}

}  // namespace number_blocks
