// The ENVI probe and decoder, and so the header parser, on a header and data file made of
// the input: a header of random length behind the word ENVI (or not), the data after it.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/FuzzInput.h"
#include "grids/Formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string header = (provider.ConsumeBool() ? "ENVI\n" : "") + provider.ConsumeRandomLengthString(4096);
    const std::vector<std::uint8_t> samples = provider.ConsumeRemainingBytes<std::uint8_t>();
    writeInputFile("input.hdr", reinterpret_cast<const std::uint8_t *>(header.data()), header.size());
    probeAndDecode(kENVIBandRaster, writeInputFile("input.img", samples.data(), samples.size()));
    return 0;
}
