#include "fuzz/FuzzInput.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

Stream streamOver(const std::uint8_t *data, std::size_t size) {
    FILE *file = std::tmpfile();
    if (file != nullptr && size > 0) std::fwrite(data, 1, size, file);
    if (file != nullptr) std::rewind(file);
    return Stream(file);
}

std::string writeInputFile(const std::string &name, const std::uint8_t *data, std::size_t size) {
    static const std::string directory = [] {
        std::string pattern = "/tmp/grids-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    const std::string path = directory + "/" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}

std::string withPrefix(FuzzedDataProvider &provider, std::initializer_list<const char *> prefixes) {
    const std::size_t choice = provider.ConsumeIntegral<std::uint8_t>() % prefixes.size();
    std::string bytes = *(prefixes.begin() + choice);
    return bytes + provider.ConsumeRemainingBytesAsString();
}

void probeAndDecode(const std::string &bytes, StreamProbe probe, StreamDecoder decode) {
    Stream stream = streamOver(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    if (!stream) return;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    probe(stream, &columns, &rows);
    stream.rewind();
    GrayImageRelease(decode(stream, nullptr, nullptr));
}
