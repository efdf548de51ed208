// Every grid format once: its name, its size probe and its image decoder. The importer
// asks the probes and readRaster asks the decoders, each chain in an order of its own.
#pragma once

#include <cstdint>
#include <span>

#include "grids/decode/DecodeRequest.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// Is this a grid of the format, and how large is it? The probe reads the stream from its
// first byte, or the file at `path` (a companion header, the file's length); on success it
// has written at least one column and one row.
using SizeProbe = bool (*)(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);
// The image of the file, or null when it is not of the format, cannot be read, or the
// request was cancelled. The stream stands at the file's first byte.
using ImageDecoder = GrayImageRef (*)(Stream &stream, const char *path, const DecodeRequest &request);

struct GridFormat {
    const char *name;
    SizeProbe probe;
    ImageDecoder decode;
    // Why a file the decoder knew for its own gave no image, when it said nothing more.
    const char *damaged;
    // readRaster offers a file to the decoder only when its content type conforms to this
    // one; null for every file.
    const char *contentType = nullptr;
};

extern const GridFormat kESRIASCIIGrid;
extern const GridFormat kBandRaster;
extern const GridFormat kESRIFloatGrid;
extern const GridFormat kSRTMTile;
extern const GridFormat kSurferGrid;
extern const GridFormat kUSGSDEM;
extern const GridFormat kPGM;
extern const GridFormat kE00Grid;
// Beyond the classic readers: files that they refuse and other software writes.
extern const GridFormat kFreeOrderESRIASCIIGrid;
extern const GridFormat kENVIBandRaster;
extern const GridFormat kNetpbmPGM;
extern const GridFormat kGeoTIFF;

// The formats in the order the importer asks their probes; the first that recognises a
// file answers.
std::span<const GridFormat *const> probeOrder();
// probeOrder() and then the E00 grid, whose size the importer does not report: what took a
// file, for a catalogue that records the format of every grid it draws.
std::span<const GridFormat *const> identifyOrder();
// The formats in the order readRaster offers a file to their decoders; the first image
// ends the search.
std::span<const GridFormat *const> decodeOrder();
