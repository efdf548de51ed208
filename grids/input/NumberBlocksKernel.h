// The block classifier behind NumberBlocks.h, compiled once for each instruction set
// (by NumberBlocksBaseline.cpp and NumberBlocksAvx2.cpp, each naming its own namespace
// in GRIDS_BLOCK_ISA) so that the two copies never meet.
//
// A block is classified into bit masks (bit i for byte i), and the masks tell which of its
// white-space separated tokens are numbers that one scan takes whole: such a token starts
// a scan and ends it, so the scans over a run of them can be counted or placed instead of
// made. Anything else (an exponent, "nan", a second point, a sign inside a token, a field
// too long for its width) ends the clean part of the block.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "grids/input/NumberBlocks.h"
#include "grids/input/PlainDecimal.h"

#ifndef GRIDS_BLOCK_ISA
#error "GRIDS_BLOCK_ISA names the namespace of this copy"
#endif

namespace number_blocks {
namespace GRIDS_BLOCK_ISA {

struct Classes {
    std::uint64_t space = 0;  // ' ', '\t', '\n', '\v', '\f', '\r'
    std::uint64_t digit = 0;
    std::uint64_t dot = 0;
    std::uint64_t sign = 0;      // '-' or '+'
    std::uint64_t exponent = 0;  // 'e' or 'E', which are also among the others
    std::uint64_t other = 0;     // anything else
};

inline Classes classify(const unsigned char *bytes) {
    Classes classes;
#if defined(__AVX2__)
    for (int part = 0; part < 2; ++part) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes + 32 * part));
        const __m256i space =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                            _mm256_cmpgt_epi8(_mm256_set1_epi8(-123), _mm256_add_epi8(v, _mm256_set1_epi8(119))));
        const __m256i digit = _mm256_cmpgt_epi8(_mm256_set1_epi8(-118), _mm256_add_epi8(v, _mm256_set1_epi8(80)));
        const __m256i dot = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'));
        const __m256i sign =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('-')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+')));
        const __m256i exponent = _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('e'));
        const int shift = 32 * part;
        const auto mask = [](__m256i m) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m)));
        };
        classes.space |= mask(space) << shift;
        classes.digit |= mask(digit) << shift;
        classes.dot |= mask(dot) << shift;
        classes.sign |= mask(sign) << shift;
        classes.exponent |= mask(exponent) << shift;
    }
#elif defined(__SSE2__)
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
        const __m128i exponent = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
        const int shift = 16 * part;
        const auto mask = [](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m)));
        };
        classes.space |= mask(space) << shift;
        classes.digit |= mask(digit) << shift;
        classes.dot |= mask(dot) << shift;
        classes.sign |= mask(sign) << shift;
        classes.exponent |= mask(exponent) << shift;
    }
#else
    for (int i = 0; i < kBlock; ++i) {
        const unsigned char c = bytes[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (c == ' ' || (c >= '\t' && c <= '\r')) classes.space |= bit;
        if (c >= '0' && c <= '9') classes.digit |= bit;
        if (c == '.') classes.dot |= bit;
        if (c == '-' || c == '+') classes.sign |= bit;
        if (c == 'e' || c == 'E') classes.exponent |= bit;
    }
#endif
    classes.other = ~(classes.space | classes.digit | classes.dot | classes.sign);
    return classes;
}

inline int countBits(std::uint64_t bits) {
#if defined(__POPCNT__)
    return std::popcount(bits);
#else
    // Without the instruction the library call costs more than these few steps.
    bits -= (bits >> 1) & 0x5555555555555555u;
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0f0f0f0f0f0f0f0fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
#endif
}

// `bad`: bits that no clean token may hold. `splits`: bytes inside a token that start a
// number of their own (the sign after a digit, where an integer stops). The clean part
// ends where the first number with a bad byte starts, or where the last one starts when it
// may run on past the block.
inline Clean cleanPart(std::uint64_t space, std::uint64_t bad, std::uint64_t splits = 0) {
    const std::uint64_t token = ~space;
    const std::uint64_t starts = (token & ~(token << 1)) | splits;
    int length = kBlock;
    if (token >> 63) length = 63 - std::countl_zero(starts);
    const std::uint64_t within = length == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    if (const std::uint64_t inside = bad & within) {
        // Back to the start of the number that holds the first bad byte.
        const std::uint64_t first = inside & (~inside + 1);
        length = 63 - std::countl_zero(starts & ((first - 1) | first));
    }
    Clean clean;
    clean.length = length;
    const std::uint64_t kept = length == kBlock ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    clean.starts = starts & kept;
    clean.ends = ((token & ~(token >> 1)) | (splits >> 1)) & kept;
    clean.count = countBits(clean.ends);
    return clean;
}

// Tokens that "%*f" passes over whole: an optional sign at the start, digits with at most
// one point, at least one digit, and maybe an exponent ('e' or 'E', an optional sign, at
// least one digit), as Surfer writes its blank value (1.70141e+38).
inline Clean realNumbers(const unsigned char *bytes) {
    const Classes c = classify(bytes);
    const std::uint64_t token = ~c.space;
    const std::uint64_t starts = token & ~(token << 1);
    const std::uint64_t lasts = token & ~(token >> 1);
    const std::uint64_t afterDigit = c.digit << 1;
    // The byte after the digits that follow a point: a second point there ends the number.
    const std::uint64_t afterDot = c.dot << 1;
    const std::uint64_t runEnds = (c.digit + (afterDot & c.digit)) & ~c.digit;
    // An exponent's letter follows a digit, or a point that follows one. After it come a
    // sign or a digit, after a sign a digit, and the first byte past the exponent's digits
    // ends the token: a second letter, a point or a sign there ends the number.
    const std::uint64_t letters = c.exponent & (afterDigit | ((c.dot & afterDigit) << 1));
    const std::uint64_t afterLetter = letters << 1;
    const std::uint64_t exponentSign = c.sign & afterLetter;
    const std::uint64_t exponentDigits = c.digit | exponentSign;
    const std::uint64_t exponentEnds = (exponentDigits + (afterLetter & exponentDigits)) & ~exponentDigits;
    const std::uint64_t bad = (c.other & ~letters) | (c.sign & ~(starts | afterLetter)) |
                              ((runEnds | afterDot) & c.dot) | (lasts & c.sign) | (lasts & c.dot & ~afterDigit) |
                              (afterLetter & ~exponentDigits) | ((exponentSign << 1) & ~c.digit) |
                              (exponentEnds & token);
    return cleanPart(c.space, bad);
}

// Numbers that "%*Nd" passes over whole: an optional sign at the start and digits, at most
// `width` characters in all (no limit for 0). Fixed-width fields touch where a value
// fills its field ("-32767-32767"): a sign after a digit starts the next number, as the
// integer before it stops there.
inline Clean integers(const unsigned char *bytes, int width) {
    const Classes c = classify(bytes);
    const std::uint64_t token = ~c.space;
    const std::uint64_t splits = c.sign & (c.digit << 1);
    const std::uint64_t starts = (token & ~(token << 1)) | splits;
    const std::uint64_t lasts = (token & ~(token >> 1)) | (splits >> 1);
    std::uint64_t tooLong = 0;
    if (width > 0 && width < kBlock - 1) {
        // Bytes that end a number of width + 1 bytes, found by doubling the length: `run`
        // marks bytes with `length` bytes of one number up to and including them. Two runs
        // that meet join where the later one's first byte continues the number before it.
        const std::uint64_t joined = token & ~splits;
        std::uint64_t run = token;
        int length = 1;
        while (2 * length <= width + 1) {
            run &= (run << length) & (joined << (length - 1));
            length *= 2;
        }
        // The last step overlaps runs of one number, so they need no join.
        if (length < width + 1) run &= run << (width + 1 - length);
        tooLong = run;
    }
    const std::uint64_t bad = c.other | c.dot | (c.sign & ~starts) | (lasts & c.sign) | tooLong;
    return cleanPart(c.space, bad, splits);
}

// Passing over is placing with nothing kept, the classifier inlined: see Kernels::realRun.
template <typename Classify>
Run run(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, Classify classify) {
    Every none;
    none.before = UINT64_MAX;
    return placeRun(bytes, limit, wanted, none, classify,
                    [](const unsigned char *, const unsigned char *, std::uint64_t) {});
}

inline Run realRun(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted) {
    return run(bytes, limit, wanted, [](const unsigned char *block) { return realNumbers(block); });
}

inline Run integerRun(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, int width) {
    return run(bytes, limit, wanted, [width](const unsigned char *block) { return integers(block, width); });
}

// What "%Nd" stores for a clean integer of at most eight characters.
inline int smallInteger(const unsigned char *text, const unsigned char *end) {
    const bool negative = *text == '-';
    if (negative || *text == '+') ++text;
    const auto magnitude = static_cast<int>(eightDigits(end, end - text));
    return negative ? -magnitude : magnitude;
}

inline Run placeIntegers(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, int width,
                         Every &every, int *kept) {
    return placeRun(
        bytes, limit, wanted, every, [width](const unsigned char *block) { return integers(block, width); },
        [kept](const unsigned char *text, const unsigned char *end, std::uint64_t slot) {
            kept[slot] = smallInteger(text, end);
        });
}

inline Run placeReals(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, Every &every,
                      float *kept) {
    return placeRun(
        bytes, limit, wanted, every, [](const unsigned char *block) { return realNumbers(block); },
        [kept](const unsigned char *text, const unsigned char *end, std::uint64_t slot) {
            kept[slot] = plain_decimal::plainValue(text, end, plain_decimal::cleanDecimal(text, end));
        });
}

}  // namespace GRIDS_BLOCK_ISA
}  // namespace number_blocks
