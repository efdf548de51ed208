// The loop over the kept rows of a binary grid, which every binary reader shares: the samples
// it hands over, the reads it takes, and that it reads nothing after the last kept row.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "grids/decode/KeptRows.h"
#include "tests/TestSupport.h"

namespace {

constexpr std::int64_t kHead = 4;         // bytes before the first row
constexpr std::size_t kTrailer = 100000;  // bytes after the last row, which no read needs

// A file of `rows` rows of `columns` two-byte samples, each sample its row * 1000 + column
// (low byte first), between a short head and a long trailer.
std::string grid(const TempDir &dir, std::int32_t columns, std::int32_t rows, std::int64_t cut = 0) {
    std::string bytes(kHead, 'H');
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            const auto value = static_cast<std::uint16_t>(r * 1000 + c);
            bytes += static_cast<char>(value & 0xff);
            bytes += static_cast<char>(value >> 8);
        }
    }
    if (cut > 0) return dir.write("cut.bin", bytes.substr(0, bytes.size() - static_cast<std::size_t>(cut)));
    return dir.write("grid.bin", bytes + std::string(kTrailer, '\xee'));
}

struct Kept {
    bool read = false;
    std::vector<std::uint16_t> samples;
    std::uint64_t bytes = 0;  // read from files
    std::uint64_t calls = 0;  // read calls made
};

Kept readKept(const std::string &path, std::int32_t columns, std::int32_t rows, std::int32_t step) {
    Stream stream = Stream::open(path.c_str());
    KeptRows plan = KeptRows::consecutive(columns, rows, step, 2, 0);
    plan.before = kHead;
    const DecodeRequest request;
    Kept kept;
    const std::uint64_t bytes = bytesReadSoFar();
    const std::uint64_t calls = readCallsSoFar();
    kept.read = readKeptRows(stream, plan, request, [&](const std::uint8_t *sample) {
        kept.samples.push_back(static_cast<std::uint16_t>(sample[0] | sample[1] << 8));
    });
    kept.bytes = bytesReadSoFar() - bytes;
    kept.calls = readCallsSoFar() - calls;
    return kept;
}

// Short rows whose gaps are under a page are read many at a time; rows farther apart, or
// longer than half the window, a read each. Either way no byte after the last kept row is
// read (the trailer is larger than the window), and every kept sample comes in order.
TEST(KeptRowsTest, RowsAreReadManyAtATimeWhenCloseAndNothingAfterTheLastKeptOne) {
    const struct Case {
        std::int32_t columns, rows, step;
        std::uint64_t calls;  // at most, besides the few that count them
        bool wholeSpan;       // the gaps are read too
    } cases[] = {
        {100, 50, 1, 1, true},        // a small grid: one read
        {1000, 100, 2, 4, true},      // gaps of 2000 bytes
        {1000, 100, 3, 4, true},      // gaps of 4000 bytes, a last row alone
        {2500, 100, 2, 50, false},    // gaps of 5000 bytes: a read a row
        {20000, 9, 1, 9 * 2, false},  // rows of 40000 bytes, read through the window
        {40000, 3, 1, 3 * 2, false},  // rows larger than the window, in pieces
    };
    for (const Case &c : cases) {
        const TempDir dir;
        const Kept kept = readKept(grid(dir, c.columns, c.rows), c.columns, c.rows, c.step);
        const std::string what =
            std::to_string(c.columns) + " x " + std::to_string(c.rows) + " / " + std::to_string(c.step);
        ASSERT_TRUE(kept.read) << what;
        std::vector<std::uint16_t> expected;
        for (std::int32_t r = 0; r < c.rows; r += c.step) {
            for (std::int32_t k = 0; k < c.columns; k += c.step)
                expected.push_back(static_cast<std::uint16_t>(r * 1000 + k));
        }
        EXPECT_EQ(kept.samples, expected) << what;
        EXPECT_LE(kept.calls, c.calls + 6) << what;
        const std::uint64_t rowBytes = 2u * static_cast<std::uint32_t>(c.columns);
        const std::uint64_t keptRows = static_cast<std::uint64_t>((c.rows - 1) / c.step + 1);
        const std::uint64_t span = ((keptRows - 1) * static_cast<std::uint32_t>(c.step) + 1) * rowBytes;
        // Besides: the counts' own reads, and a stdio stream's refill of its buffer where the
        // reader leaves it.
        EXPECT_LE(kept.bytes, (c.wholeSpan ? span : keptRows * rowBytes) + 8192) << what;
    }
}

// A file that ends inside a kept row fails, whether that row was read ahead or alone.
TEST(KeptRowsTest, AFileThatEndsInsideAKeptRowFails) {
    for (const std::int32_t columns : {100, 2500, 40000}) {
        const TempDir dir;
        EXPECT_FALSE(readKept(grid(dir, columns, 10, 1), columns, 10, 1).read) << columns;
        const std::string nineRows = grid(dir, columns, 10, 2 * columns);
        EXPECT_TRUE(readKept(nineRows, columns, 9, 1).read) << columns;
        EXPECT_FALSE(readKept(nineRows, columns, 10, 1).read) << columns;
    }
}

}  // namespace
