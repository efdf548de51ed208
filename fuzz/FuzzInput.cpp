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

const std::string &writeInputFile(const std::uint8_t *data, std::size_t size, const char *ending) {
    static const std::string directory = [] {
        std::string pattern = "/tmp/grids-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    static std::string path;
    path = directory + "/input" + ending;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    return path;
}
