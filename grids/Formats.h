// Every grid format once: its name, its size probe and its image decoder. The importer
// asks the probes and readRaster asks the decoders, each chain in an order of its own.
#pragma once

#include <cstdint>
#include <span>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// Is this a grid of the format, and how large is it? The probe reads the stream from its
// first byte, or the file at `path` (a companion header, the file's length); on success it
// has written at least one column and one row.
using SizeProbe = bool (*)(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);
// The image of the file, or null when it is not of the format, cannot be read, or the
// request was cancelled. The stream stands at the file's first byte.
using ImageDecoder = GrayImageRef (*)(Stream &stream, const char *path, const DecodeRequest &request);
// What the file and its companions say of where the grid lies, its nodata value and its
// units, into `facts`, whose columns and rows the probe has set. The stream stands at the
// file's first byte. Finds nothing in a file the format does not know.
using FactsReader = void (*)(Stream &stream, const char *path, GridFacts &facts);

struct GridFormat {
    // What a user reads ("ESRI ASCII grid"), and a short code that never changes, for
    // catalogues and programs ("esri-ascii").
    const char *name;
    const char *code;
    SizeProbe probe;
    ImageDecoder decode;
    // Why a file the decoder knew for its own gave no image, when it said nothing more.
    const char *damaged;
    // readRaster offers a file to the decoder only when its content type conforms to this
    // one; null for every file.
    const char *contentType = nullptr;
    // What identifying a file asks in place of `probe` where the probe takes files the
    // decoder refuses; null when `probe` tells.
    SizeProbe identify = nullptr;
    // Null for a format that says nothing of where its grids lie.
    FactsReader facts = nullptr;
};

// Whether `type` is a content type the readers take: the PGM type in either spelling, and
// the other grids' (which every reader but the classic PGM one recognises by content).
bool isKnownContentType(const char *type);

// Whether the format takes a file of `contentType`: every format but those that take only
// files of a type of their own.
bool acceptsContentType(const GridFormat &format, const char *contentType);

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
// The formats in the order readRaster offers a file to their decoders; the first image
// ends the search. identifyGrid asks their probes in this order too.
std::span<const GridFormat *const> decodeOrder();
