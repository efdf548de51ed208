/*
 * Puts a fuzzer's bytes into files and runs a format's readers over them. The overload taking
 * bytes writes them with writeInputFile and passes the path to the other, which opens it as one
 * stream shared by probe, decoder and facts reader.
 */
#include "fuzz/FuzzInput.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

std::string writeInputFile(const std::string &name, const std::uint8_t *data, std::size_t size) {
    static const std::string directory = [] {
        std::string pattern = "/tmp/grids-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    const std::string path = directory + "/" + name;
    // Opening with "wb" drops what an earlier input left under this name; files under other names
    // stay.
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}

std::string withPrefix(FuzzedDataProvider &provider, std::initializer_list<const char *> prefixes) {
    // The byte is taken before the rest is consumed. With three prefixes, 7 picks index 1; an
    // empty list would divide by zero.
    const std::size_t choice = provider.ConsumeIntegral<std::uint8_t>() % prefixes.size();
    std::string bytes = *(prefixes.begin() + choice);
    return bytes + provider.ConsumeRemainingBytesAsString();
}

void probeAndDecode(const GridFormat &format, const std::string &path) {
    Stream stream = Stream::open(path.c_str());
    if (!stream) return;
    GridFacts facts;
    const bool sized = format.probe(stream, path.c_str(), &facts.columns, &facts.rows);
    stream.rewind();
    DecodeRequest request;
    request.facts = &facts;
    // Decoding runs even when the probe refused the file.
    GrayImageRelease(format.decode(stream, path.c_str(), request));
    // What the file says of where it lies, as the facts reader finds it after the probe.
    if (sized && format.facts != nullptr) {
        stream.rewind();
        format.facts(stream, path.c_str(), facts);
    }
}

void probeAndDecode(const GridFormat &format, const std::string &name, const std::string &bytes) {
    probeAndDecode(format, writeInputFile(name, reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
}
