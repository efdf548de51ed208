// Turning a fuzzer's bytes into what the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "grids/Stream.h"

// A stream over the bytes (which may be empty).
Stream streamOver(const std::uint8_t *data, std::size_t size);

// Writes the bytes to the file `name` in a folder of this process's own and returns its
// path. The same folder serves every input, so that companion files meet.
std::string writeInputFile(const std::string &name, const std::uint8_t *data, std::size_t size);
