// Turning a fuzzer's bytes into what the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grids/Stream.h"

// A stream over the bytes (which may be empty).
Stream streamOver(const std::uint8_t *data, std::size_t size);

// Writes the bytes to a file of this process's own, with the given file name ending, and
// returns its path. The same path is reused for every input.
const std::string &writeInputFile(const std::uint8_t *data, std::size_t size, const char *ending);
