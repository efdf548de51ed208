// Values stored in the other byte order than the host's: the value with its bytes reversed.
// Inline: decoders call them once a cell.
#pragma once

#include <bit>
#include <cstdint>

inline std::int16_t swapShort(std::int16_t value) {
    return static_cast<std::int16_t>(__builtin_bswap16(static_cast<std::uint16_t>(value)));
}
inline void swapFloat(float *value) {
    *value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(*value)));
}
