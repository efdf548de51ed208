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

struct Kernels {
    // Tokens that "%*f" passes over whole: an optional sign at the start, digits with at
    // most one point, at least one digit.
    Clean (*realNumbers)(const unsigned char *bytes);
    // Tokens that "%*Nd" passes over whole: an optional sign at the start and digits, at
    // most `width` characters in all (no limit for 0).
    Clean (*integers)(const unsigned char *bytes, int width);
};

// The copy this processor runs.
const Kernels &kernels();
// Each copy, for tests that compare them: the baseline one, and the AVX2 one where it
// was built and the processor runs it (else null).
const Kernels &baselineKernels();
const Kernels *wideKernels();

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

}  // namespace number_blocks
