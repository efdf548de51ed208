// Turning a fuzzer's bytes into what the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <initializer_list>

#include "grids/Formats.h"
#include "grids/input/Stream.h"

// Writes the bytes to the file `name` in a folder of this process's own and returns its
// path. The same folder serves every input, so that companion files meet.
std::string writeInputFile(const std::string &name, const std::uint8_t *data, std::size_t size);

// The rest of the input behind one of `prefixes`, which one byte of it picks: a magic or
// a header line in front lets the fuzzer reach a reader's body from any seed.
std::string withPrefix(FuzzedDataProvider &provider, std::initializer_list<const char *> prefixes);

// The format's probe, then its decoder from the first byte, then its facts reader, on the
// file at `path`: what the importer, the dispatch and a description of the grid ask of a
// reader.
void probeAndDecode(const GridFormat &format, const std::string &path);
// The same on `bytes`, written to the file `name` (whose companions may be beside it).
void probeAndDecode(const GridFormat &format, const std::string &name, const std::string &bytes);
