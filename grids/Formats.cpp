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

const GridFormat kESRIASCIIGrid{"ESRI ASCII grid", "esri-ascii", readESRIASCIIGridSize, readESRIASCIIGridImage,
                                kCellsDamaged,     nullptr,      identifyESRIASCIIGrid};
const GridFormat kBandRaster{"band raster", "band-raster", readBILSize, readBILImage, kSamplesDamaged};
const GridFormat kESRIFloatGrid{"ESRI float grid", "esri-float", readESRIBinaryGridSize, readESRIBinaryGridImage,
                                "its floats cannot be read as its header describes them"};
const GridFormat kSRTMTile{"SRTM tile", "srtm", readSRTMSize, readSRTMImage, "the tile cannot be read whole"};
const GridFormat kSurferGrid{"Surfer grid", "surfer", readSurferGridSize, readSurferGridImage,
                             "its header or its values are cut short or malformed"};
const GridFormat kUSGSDEM{"USGS DEM", "usgs-dem", readUSGSDEMSize, readUSGSDEMImage,
                          "its records are cut short or malformed"};
const GridFormat kPGM{"PGM", "pgm", readPGMSize, readPGMImage, kPGMDamaged, kContentTypePGM};
const GridFormat kE00Grid{"E00 grid", "e00-grid", readE00GridSize, readE00GridToImage,
                          "it holds no grid section that can be read"};
const GridFormat kFreeOrderESRIASCIIGrid{"ESRI ASCII grid, header in any order", "esri-ascii-free-order",
                                         readFreeOrderESRIASCIIGridSize, readFreeOrderESRIASCIIGridImage,
                                         kCellsDamaged};
const GridFormat kENVIBandRaster{"ENVI band raster", "envi", readENVISize, readENVIImage, kSamplesDamaged};
// Taken by its magic under any name (.pnm, .pbm), as Netpbm's own tools take it.
const GridFormat kNetpbmPGM{"PGM, Netpbm's whole header and 16-bit samples", "pgm-netpbm", readNetpbmPGMSize,
                            readNetpbmPGMImage, kPGMDamaged};

const GridFormat kGeoTIFF{"GeoTIFF", "geotiff", readGeoTIFFSize, readGeoTIFFImage,
                          "its strips or tiles cannot be decoded"};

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
