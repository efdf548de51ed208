// The GeoTIFF probe and decoder, and with them libtiff's directory reading and decoders,
// on the input behind a TIFF or BigTIFF magic of either byte order; now and then decoded
// for a thumbnail, which looks for overviews and samples the cells apart.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const bool thumbnail = provider.ConsumeBool();
    // The magics hold zero bytes: chosen here rather than as C strings.
    static const std::string kMagics[] = {std::string("II*\0", 4), std::string("MM\0*", 4),
                                          std::string("II+\0", 4), std::string("MM\0+", 4), std::string()};
    const std::string bytes = kMagics[provider.ConsumeIntegral<std::uint8_t>() % 5] +
                              provider.ConsumeRemainingBytesAsString();
    const std::string path = writeInputFile("input.tif", reinterpret_cast<const std::uint8_t *>(bytes.data()),
                                            bytes.size());
    if (!thumbnail) {
        probeAndDecode(kGeoTIFF, path);
        return 0;
    }
    Stream stream = Stream::open(path.c_str());
    if (stream) GrayImageRelease(kGeoTIFF.decode(stream, path.c_str(), DecodeRequest{nullptr, nullptr, 64.0}));
    return 0;
}
