// The Surfer probe and decoder, all three variants, on arbitrary bytes. The first byte
// picks a magic to put in front of the rest (or none), so that every variant is reached
// from any seed.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzInput.h"
#include "grids/SurferGridToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    constexpr const char *kMagics[] = {"DSAA", "DSBB", "DSRB", ""};
    std::string bytes = kMagics[provider.ConsumeIntegral<std::uint8_t>() % 4];
    bytes += provider.ConsumeRemainingBytesAsString();
    Stream stream = streamOver(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    if (!stream) return 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    readSurferGridSize(stream, &columns, &rows);
    stream.rewind();
    GrayImageRelease(readSurferGridImage(stream, nullptr, nullptr));
    return 0;
}
