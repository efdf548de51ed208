// The PGM probe and decoder on arbitrary bytes; the first byte picks a magic to put in
// front of the rest (or none), so that both raster kinds are reached from any seed.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzInput.h"
#include "grids/PGMToImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    constexpr const char *kMagics[] = {"P2", "P5", ""};
    std::string bytes = kMagics[provider.ConsumeIntegral<std::uint8_t>() % 3];
    bytes += provider.ConsumeRemainingBytesAsString();
    Stream stream = streamOver(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    if (!stream) return 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    readPGMSize(stream, &width, &height);
    stream.rewind();
    GrayImageRelease(readPGMImage(stream, nullptr, nullptr));
    return 0;
}
