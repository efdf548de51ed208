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
