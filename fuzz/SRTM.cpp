// SRTM tiles: one byte of the input picks a tile length, the rest is the start of the
// tile (the remainder reads as zeros), or of a shorter file read under a tile's path, as
// when a tile shrinks while it is read.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include "fuzz/FuzzInput.h"
#include "grids/SRTMToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    constexpr off_t kLengths[] = {2884802, 25934402, 57600000};
    const std::uint8_t choice = provider.ConsumeIntegral<std::uint8_t>();
    const off_t length = kLengths[choice % 3];
    const bool shrunk = (choice & 0x80) != 0;
    const std::vector<std::uint8_t> samples = provider.ConsumeRemainingBytes<std::uint8_t>();

    const std::string tile = writeInputFile("input.hgt", samples.data(), samples.size());
    const std::string full = shrunk ? writeInputFile("full.hgt", nullptr, 0) : tile;
    if (truncate(full.c_str(), length) != 0) return 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    readSRTMSize(full.c_str(), &columns, &rows);
    Stream stream = Stream::open(tile.c_str());
    if (stream) GrayImageRelease(readSRTMImage(stream, full.c_str(), nullptr, nullptr));
    return 0;
}
