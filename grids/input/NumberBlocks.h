// Passing over and placing plain numbers 64 bytes at a time.
//
// The classifier that finds the clean numbers of a block (NumberBlocksKernel.h) is built
// for the baseline processor and, on x86-64, for AVX2; kernels() gives the one this
// processor runs.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace number_blocks {

constexpr int kBlock = 64;

// The clean numbers at the start of a block.
struct Clean {
    int length = 0;            // bytes from the block's start that hold only clean tokens and white space
    int count = 0;             // those tokens
    std::uint64_t starts = 0;  // a bit at the first byte of each of them
    std::uint64_t ends = 0;    // a bit at the last byte of each
};

// A run of clean numbers over many blocks.
struct Run {
    std::size_t length = 0;   // bytes passed over, up to just after the last token counted
    std::uint64_t count = 0;  // tokens passed over
    bool done = false;        // `wanted` tokens were passed over
};

struct Kernels {
    // Tokens that "%*f" passes over whole: an optional sign at the start, digits with at
    // most one point, at least one digit.
    Clean (*realNumbers)(const unsigned char *bytes);
    // Tokens that "%*Nd" passes over whole: an optional sign at the start and digits, at
    // most `width` characters in all (no limit for 0).
    Clean (*integers)(const unsigned char *bytes, int width);
    // Passes over clean numbers (real ones, or integers of `width`) block after block while
    // 64 bytes are left before `limit`, until `wanted` of them are passed over or a block
    // does not start with one. What skipping them one at a time would pass over.
    Run (*realRun)(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted);
    Run (*integerRun)(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, int width);
};

// The copy this processor runs.
const Kernels &kernels();
// Each copy, for tests that compare them: the baseline one, and the AVX2 one where it
// was built and the processor runs it (else null).
const Kernels &baselineKernels();
const Kernels *wideKernels();

// The characters of a number, a bit for each of the 32 bytes at `bytes`.
struct Classes32 {
    std::uint32_t space = 0;  // ' ', '\t' .. '\r'
    std::uint32_t digit = 0;
    std::uint32_t dot = 0;
    std::uint32_t sign = 0;      // '-' or '+'
    std::uint32_t exponent = 0;  // 'e' or 'E'
};

inline Classes32 classify32(const unsigned char *bytes) {
    Classes32 classes;
#if defined(__SSE2__)
    for (int part = 0; part < 2; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 16 * part));
        // '\t'..'\r' moved to -128..-124 are the only bytes below -123 as signed bytes;
        // digits likewise below -118 after moving '0' to -128.
        const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                           _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(119)), _mm_set1_epi8(-123)));
        const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(80)), _mm_set1_epi8(-118));
        const __m128i dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
        const __m128i sign = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
        const __m128i exponent = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
        const int shift = 16 * part;
        const auto mask = [](__m128i m) { return static_cast<std::uint32_t>(_mm_movemask_epi8(m)); };
        classes.space |= mask(space) << shift;
        classes.digit |= mask(digit) << shift;
        classes.dot |= mask(dot) << shift;
        classes.sign |= mask(sign) << shift;
        classes.exponent |= mask(exponent) << shift;
    }
#else
    for (int i = 0; i < 32; ++i) {
        const unsigned char c = bytes[i];
        const std::uint32_t bit = std::uint32_t{1} << i;
        if (c == ' ' || (c >= '\t' && c <= '\r')) classes.space |= bit;
        if (c >= '0' && c <= '9') classes.digit |= bit;
        if (c == '.') classes.dot |= bit;
        if (c == '-' || c == '+') classes.sign |= bit;
        if (c == 'e' || c == 'E') classes.exponent |= bit;
    }
#endif
    return classes;
}

}  // namespace number_blocks
