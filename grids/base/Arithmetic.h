// Conversions and products whose width is part of a file format's definition. Nothing
// here has undefined behaviour for any input.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

// The 32-bit ranges in 64 bits, to check wider values against.
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// A float or double truncated toward zero to a 32-bit integer; 0 when the value is NaN or
// outside the 32-bit range, where the plain conversion would be undefined.
template <typename Real>
constexpr std::int32_t truncToInt32(Real value) {
    // Selects, not a branch, so that loops of them vectorise.
    const bool inRange = value >= Real(-2147483648.0) && value < Real(2147483648.0);
    return inRange ? static_cast<std::int32_t>(inRange ? value : Real(0)) : 0;
}

// A count read as a long, brought into 32 bits the way a 32-bit long would have held it:
// out-of-range values stop at the nearest limit, as strtol's do.
constexpr std::int32_t clampToInt32(long value) {
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// "%lu" brought to 32 bits as a 32-bit unsigned long holds it: negative numbers wrap (as
// strtoul's do) and numbers beyond the range stop at its end.
constexpr std::uint32_t toUInt32(unsigned long value) {
    constexpr unsigned long limit = std::numeric_limits<std::uint32_t>::max();
    if (value <= limit) return static_cast<std::uint32_t>(value);
    if (value > std::numeric_limits<unsigned long>::max() - limit) return static_cast<std::uint32_t>(value);
    return std::numeric_limits<std::uint32_t>::max();
}

// width * height as a byte count, or nothing when either is negative. Every caller's sides
// fit 32 bits, so the product always fits a size_t.
constexpr std::optional<std::size_t> cellCount(std::int32_t width, std::int32_t height) {
    if (width < 0 || height < 0) return std::nullopt;
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}
