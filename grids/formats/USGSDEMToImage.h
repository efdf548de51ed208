// USGS Digital Elevation Models: a type A record (the model's header) and one type B
// record per profile, a column of elevations from south to north, all in fixed-width
// text with FORTRAN reals ('D' exponents).
#pragma once

#include <cstdint>

#include "grids/decode/DecodeRequest.h"
#include "grids/georef/GridFacts.h"
#include "grids/input/Stream.h"
#include "platform/GrayImage.h"

// The size probe: the header's columns (profiles) and rows, when both are at least 1. The
// path is not used.
bool readUSGSDEMSize(Stream &stream, const char *path, std::int32_t *columns, std::int32_t *rows);

// The image decoder; the stream stands at the file's first character.
GrayImageRef readUSGSDEMImage(Stream &stream, const char *path, const DecodeRequest &request);

// Where the grid lies, from record A and the first profile: geographic in seconds of arc or
// UTM, on the datum record A names (NAD27 where it names none, as the standard's older
// files mean), elevations standing for points; heights in metres, as the image draws them.
void readUSGSDEMFacts(Stream &stream, const char *path, GridFacts &facts);
