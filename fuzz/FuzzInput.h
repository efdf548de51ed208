// Turning a fuzzer's bytes into what the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include <initializer_list>

#include "grids/Stream.h"
#include "platform/GrayImage.h"
#include "platform/Request.h"

// A stream over the bytes (which may be empty).
Stream streamOver(const std::uint8_t *data, std::size_t size);

// Writes the bytes to the file `name` in a folder of this process's own and returns its
// path. The same folder serves every input, so that companion files meet.
std::string writeInputFile(const std::string &name, const std::uint8_t *data, std::size_t size);

// The rest of the input behind one of `prefixes`, which one byte of it picks: a magic or
// a header line in front lets the fuzzer reach a reader's body from any seed.
std::string withPrefix(FuzzedDataProvider &provider, std::initializer_list<const char *> prefixes);

// A stream probe, then the stream decoder from the first byte, over `bytes`: what the
// importer and the dispatch ask of a reader.
using StreamProbe = bool (*)(Stream &stream, std::int32_t *columns, std::int32_t *rows);
using StreamDecoder = GrayImageRef (*)(Stream &stream, RequestRef previewRequest, RequestRef thumbnailRequest);
void probeAndDecode(const std::string &bytes, StreamProbe probe, StreamDecoder decode);
