// SRTM tiles. A tile is recognised by its length alone, and whatever its size its content
// goes through one scaling of 16-bit heights; so most inputs go straight to the scaler
// as samples, and one in sixteen is written under a tile's length (the small tile, now and
// then a large one), whole or as a shorter file read under a tile's path, as when a tile
// shrinks while it is read. Decoding a whole tile for every input would leave the fuzzer
// a few runs a second.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"
#include "grids/formats/SRTMToImageInternal.h"

namespace {

void scale(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    scaleSRTMToByte(samples.data(), samples.size(), DecodeRequest{});
}

void decodeTile(off_t length, bool shrunk, const std::vector<std::uint8_t> &start) {
    const std::string tile = writeInputFile("input.hgt", start.data(), start.size());
    const std::string full = shrunk ? writeInputFile("full.hgt", nullptr, 0) : tile;
    if (truncate(full.c_str(), length) != 0) return;
    Stream stream = Stream::open(tile.c_str());
    if (!stream) return;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    kSRTMTile.probe(stream, full.c_str(), &columns, &rows);
    stream.rewind();
    GrayImageRelease(kSRTMTile.decode(stream, full.c_str(), DecodeRequest{}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    if (provider.ConsumeIntegral<std::uint8_t>() % 16 != 0) {
        scale(provider.ConsumeRemainingBytes<std::uint8_t>());
        return 0;
    }
    // Lengths of the 1201, 3601 and 4800 x 6000 tiles, and one byte off a tile.
    constexpr off_t kLengths[] = {2884802, 2884802, 2884802, 2884802, 2884802, 2884802, 2884802,  2884801,
                                  2884802, 2884802, 2884802, 2884802, 2884802, 2884803, 25934402, 57600000};
    const std::uint8_t tile = provider.ConsumeIntegral<std::uint8_t>();
    decodeTile(kLengths[tile & 15], (tile & 0x80) != 0, provider.ConsumeRemainingBytes<std::uint8_t>());
    return 0;
}
