// libtiff, loaded the first time a TIFF's strips or tiles are decoded rather than with every
// program that reads grids: with its codecs (JPEG, WebP, LERC, ZSTD, LZMA, JBIG, Deflate) it
// is ten libraries, whose loading cost every start of grid2png, gridinfo and the confined
// decoder 2 ms, for the few files that are TIFFs.
#pragma once

#include <tiffio.h>

#include <string>

// The functions of libtiff that the GeoTIFF reader calls, with libtiff's own types.
#define GRIDS_TIFF_FUNCTIONS(X)             \
    X(TIFFClientOpenExt)                    \
    X(TIFFClose)                            \
    X(TIFFOpenOptionsAlloc)                 \
    X(TIFFOpenOptionsFree)                  \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
    X(TIFFOpenOptionsSetErrorHandlerExtR)   \
    X(TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFFSetDirectory)                     \
    X(TIFFGetField)                         \
    X(TIFFGetFieldDefaulted)                \
    X(TIFFIsTiled)                          \
    X(TIFFNumberOfTiles)                    \
    X(TIFFNumberOfStrips)                   \
    X(TIFFTileSize64)                       \
    X(TIFFStripSize64)                      \
    X(TIFFComputeTile)                      \
    X(TIFFGetStrileByteCount)               \
    X(TIFFReadEncodedTile)                  \
    X(TIFFReadEncodedStrip)

struct TiffLibrary {
#define GRIDS_TIFF_MEMBER(name) decltype(&::name) name;
    GRIDS_TIFF_FUNCTIONS(GRIDS_TIFF_MEMBER)
#undef GRIDS_TIFF_MEMBER
};

// libtiff's functions, the library loaded on the first call (from any thread); null when it
// cannot be loaded, or was not loaded before settleTiffLibrary.
const TiffLibrary *tiffLibrary();

// For a process about to be confined, which can open no library after: loads libtiff now when
// `load`, and never tries after.
void settleTiffLibrary(bool load);

// Why tiffLibrary() gave null: dlopen's or dlsym's words, or that loading was settled without it.
std::string tiffLibraryProblem();
