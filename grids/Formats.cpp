#include "grids/Formats.h"

#include <cstddef>
#include <iterator>

#include "grids/formats/BILToImage.h"
#include "grids/formats/E00GridToImage.h"
#include "grids/formats/ENVIToImage.h"
#include "grids/formats/ESRIASCIIGridToImage.h"
#include "grids/formats/ESRIBinaryGridToImage.h"
#include "grids/formats/FreeOrderESRIASCIIGridToImage.h"
#include "grids/formats/GeoTIFFToImage.h"
#include "grids/formats/NetpbmPGMToImage.h"
#include "grids/formats/PGMToImage.h"
#include "grids/formats/SRTMToImage.h"
#include "grids/formats/SurferGridToImage.h"
#include "grids/formats/USGSDEMToImage.h"
#include "platform/ContentType.h"

constexpr const char *kCellsDamaged = "its cells end before the header's count, or one is no number";
constexpr const char *kSamplesDamaged = "its samples cannot be read as its header describes them";
constexpr const char *kPGMDamaged = "its header or its raster is cut short or malformed";

const GridFormat kESRIASCIIGrid{.name = "ESRI ASCII grid",
                                .code = "esri-ascii",
                                .probe = readESRIASCIIGridSize,
                                .decode = readESRIASCIIGridImage,
                                .damaged = kCellsDamaged,
                                .identify = identifyESRIASCIIGrid,
                                .facts = readESRIASCIIGridFacts};
const GridFormat kBandRaster{.name = "band raster",
                             .code = "band-raster",
                             .probe = readBILSize,
                             .decode = readBILImage,
                             .damaged = kSamplesDamaged,
                             .facts = readBILFacts};
const GridFormat kESRIFloatGrid{.name = "ESRI float grid",
                                .code = "esri-float",
                                .probe = readESRIBinaryGridSize,
                                .decode = readESRIBinaryGridImage,
                                .damaged = "its floats cannot be read as its header describes them",
                                .facts = readESRIBinaryGridFacts};
const GridFormat kSRTMTile{.name = "SRTM tile",
                           .code = "srtm",
                           .probe = readSRTMSize,
                           .decode = readSRTMImage,
                           .damaged = "the tile cannot be read whole",
                           .facts = readSRTMFacts};
const GridFormat kSurferGrid{.name = "Surfer grid",
                             .code = "surfer",
                             .probe = readSurferGridSize,
                             .decode = readSurferGridImage,
                             .damaged = "its header or its values are cut short or malformed",
                             .facts = readSurferGridFacts};
const GridFormat kUSGSDEM{.name = "USGS DEM",
                          .code = "usgs-dem",
                          .probe = readUSGSDEMSize,
                          .decode = readUSGSDEMImage,
                          .damaged = "its records are cut short or malformed",
                          .facts = readUSGSDEMFacts};
const GridFormat kPGM{.name = "PGM",
                      .code = "pgm",
                      .probe = readPGMSize,
                      .decode = readPGMImage,
                      .damaged = kPGMDamaged,
                      .contentType = kContentTypePGM,
                      .facts = readPGMFacts};
const GridFormat kE00Grid{.name = "E00 grid",
                          .code = "e00-grid",
                          .probe = readE00GridSize,
                          .decode = readE00GridToImage,
                          .damaged = "it holds no grid section that can be read",
                          .facts = readE00GridFacts};
const GridFormat kFreeOrderESRIASCIIGrid{.name = "ESRI ASCII grid, header in any order",
                                         .code = "esri-ascii-free-order",
                                         .probe = readFreeOrderESRIASCIIGridSize,
                                         .decode = readFreeOrderESRIASCIIGridImage,
                                         .damaged = kCellsDamaged,
                                         .facts = readESRIASCIIGridFacts};
const GridFormat kENVIBandRaster{.name = "ENVI band raster",
                                 .code = "envi",
                                 .probe = readENVISize,
                                 .decode = readENVIImage,
                                 .damaged = kSamplesDamaged,
                                 .facts = readENVIFacts};
// Taken by its magic under any name (.pnm, .pbm), as Netpbm's own tools take it.
const GridFormat kNetpbmPGM{.name = "PGM, Netpbm's whole header and 16-bit samples",
                            .code = "pgm-netpbm",
                            .probe = readNetpbmPGMSize,
                            .decode = readNetpbmPGMImage,
                            .damaged = kPGMDamaged,
                            .facts = readPGMFacts};

const GridFormat kGeoTIFF{.name = "GeoTIFF",
                          .code = "geotiff",
                          .probe = readGeoTIFFSize,
                          .decode = readGeoTIFFImage,
                          .damaged = "its strips or tiles cannot be decoded",
                          .facts = readGeoTIFFFacts};

namespace {

// The two chains' orders. The probes that read a companion header or the file's length
// come early, and PGM's, which does not look at the magic, last; the E00 grid has no
// size for the importer. The decoders that refuse a foreign file at once (by its length,
// by a magic) come first, and the band raster's, which takes any file with a .hdr beside
// it, last. The readers that go beyond the classic ones follow them in both chains, so
// that they only see the files that every classic reader refused; GeoTIFF's, which takes
// only a TIFF magic, before ENVI's, which would read a TIFF with an ENVI header beside it
// (ENVI writes them) as raw samples.
constexpr const GridFormat *kProbeOrder[] = {
    &kESRIASCIIGrid, &kBandRaster, &kESRIFloatGrid,          &kSRTMTile, &kSurferGrid,     &kUSGSDEM,
    &kPGM,           &kNetpbmPGM,  &kFreeOrderESRIASCIIGrid, &kGeoTIFF,  &kENVIBandRaster,
};
constexpr const GridFormat *kDecodeOrder[] = {
    &kPGM,           &kSRTMTile,   &kSurferGrid, &kESRIASCIIGrid,          &kE00Grid, &kUSGSDEM,
    &kESRIFloatGrid, &kBandRaster, &kNetpbmPGM,  &kFreeOrderESRIASCIIGrid, &kGeoTIFF, &kENVIBandRaster,
};

}  // namespace

bool isKnownContentType(const char *type) {
    if (ContentTypeConformsTo(type, kContentTypePGM)) return true;
    for (const char *other :
         {"public.data", "application/octet-stream", "text/x-esri-ascii-grid", "application/x-esri-ascii-grid",
          "application/x-band-raster", "application/x-esri-float-grid", "application/x-srtm-height-tile",
          "application/x-surfer-grid", "application/x-usgs-dem", "application/x-esri-e00", "image/tiff",
          "image/x-portable-anymap"}) {
        if (ContentTypeConformsTo(type, other)) return true;
    }
    return false;
}

bool acceptsContentType(const GridFormat &format, const char *contentType) {
    return format.contentType == nullptr || ContentTypeConformsTo(contentType, format.contentType);
}

std::span<const GridFormat *const> probeOrder() { return kProbeOrder; }

std::span<const GridFormat *const> decodeOrder() { return kDecodeOrder; }
