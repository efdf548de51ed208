// Passing over and placing plain numbers 64 bytes at a time.
//
// The classifier that finds the clean numbers of a block (NumberBlocksKernel.h) is built
// for the baseline processor and, on x86-64, for AVX2; kernels() gives the one this
// processor runs.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Where a read of every `stride`-th number stands: how many numbers come before the next
// kept one, and the slot that one goes to.
struct Every {
    std::uint64_t stride = 1;
    std::uint64_t before = 0;
    std::uint64_t slot = 0;
};

struct Kernels {
    // Tokens that "%*f" passes over whole: an optional sign at the start, digits with at
    // most one point, at least one digit, and maybe an exponent ('e' or 'E', an optional
    // sign, at least one digit).
    Clean (*realNumbers)(const unsigned char *bytes);
    // Tokens that "%*Nd" passes over whole: an optional sign at the start and digits, at
    // most `width` characters in all (no limit for 0).
    Clean (*integers)(const unsigned char *bytes, int width);
    // Passes over clean numbers (real ones, or integers of `width`) block after block while
    // 64 bytes are left before `limit`, until `wanted` of them are passed over or a block
    // does not start with one. What skipping them one at a time would pass over.
    Run (*realRun)(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted);
    Run (*integerRun)(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, int width);
    // Reads the next `wanted` clean integers of `width` (1 to 8) as integerRun passes over
    // them, and stores every `every.stride`-th of them in `kept` as "%Nd" reads it (see
    // placeRun). The eight bytes before `bytes` must be readable.
    Run (*placeIntegers)(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, int width,
                         Every &every, int *kept);
    // Reads the next `wanted` clean real numbers as realRun passes over them, and stores
    // every `every.stride`-th of them in `kept` as "%f" reads it.
    Run (*placeReals)(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, Every &every,
                      float *kept);
};

// The copy this processor runs.
const Kernels &kernels();
// Each copy, for tests that compare them: the baseline one, and the AVX2 one where it
// was built and the processor runs it (else null).
const Kernels &baselineKernels();
const Kernels *wideKernels();

// Reads the next `wanted` clean numbers as the runs of Kernels do, block after block while
// 64 bytes are left before `limit`, and hands every `every.stride`-th of them to
// keep(first byte, end, slot): from one kept number to the next, those between are dropped
// from the block's masks, not visited. `every` is left where the next number stands.
template <typename Classify, typename Keep>
Run placeRun(const unsigned char *bytes, const unsigned char *limit, std::uint64_t wanted, Every &every,
             Classify classify, Keep keep) {
    Run run;
    // Held in registers: stores through `keep` might otherwise be taken to change it.
    const std::uint64_t stride = every.stride;
    std::uint64_t before = every.before, slot = every.slot;
    while (limit - (bytes + run.length) >= kBlock) {
        const unsigned char *block = bytes + run.length;
        const Clean clean = classify(block);
        if (clean.length == 0) break;
        const std::uint64_t take = std::min(static_cast<std::uint64_t>(clean.count), wanted);
        std::uint64_t starts = clean.starts, ends = clean.ends;
        std::uint64_t passed = 0;
        std::uint64_t next = before;
        for (; next < take; next += stride) {
            for (; passed < next; ++passed) {
                starts &= starts - 1;
                ends &= ends - 1;
            }
            keep(block + std::countr_zero(starts), block + std::countr_zero(ends) + 1, slot++);
        }
        before = next - take;
        run.count += take;
        wanted -= take;
        if (wanted > 0) {
            run.length += static_cast<std::size_t>(clean.length);
            continue;
        }
        // The last one wanted ends the run: the position is right after it.
        std::uint64_t last = clean.ends;
        for (std::uint64_t i = 1; i < take; ++i) last &= last - 1;
        run.length += static_cast<std::size_t>(std::countr_zero(last) + 1);
        run.done = true;
        break;
    }
    every.before = before;
    every.slot = slot;
    return run;
}

// The value of the `count` (1 to 8) digits that end at `end`, eight at a time: the bytes
// before them (the low ones of the little-endian word) are shifted out, '0' is taken from
// each digit, and all are converted in a few multiplications. The eight bytes before `end`
// must be readable.
inline std::uint64_t eightDigits(const unsigned char *end, std::ptrdiff_t count) {
    static_assert(std::endian::native == std::endian::little, "the first digit is the word's low byte");
    std::uint64_t chunk;
    std::memcpy(&chunk, end - 8, 8);
    const auto shift = static_cast<unsigned>(8 * (8 - count));
    chunk = ((chunk >> shift) << shift) - (0x3030303030303030u << shift);
    chunk = chunk * 10 + (chunk >> 8);
    return (((chunk & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
            (((chunk >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
           32;
}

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
