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

const GridFormat kESRIASCIIGrid{"ESRI ASCII grid", readESRIASCIIGridSize, readESRIASCIIGridImage, kCellsDamaged};
const GridFormat kBandRaster{"band raster", readBILSize, readBILImage, kSamplesDamaged};
const GridFormat kESRIFloatGrid{"ESRI float grid", readESRIBinaryGridSize, readESRIBinaryGridImage,
                                "its floats cannot be read as its header describes them"};
const GridFormat kSRTMTile{"SRTM tile", readSRTMSize, readSRTMImage, "the tile cannot be read whole"};
const GridFormat kSurferGrid{"Surfer grid", readSurferGridSize, readSurferGridImage,
                             "its header or its values are cut short or malformed"};
const GridFormat kUSGSDEM{"USGS DEM", readUSGSDEMSize, readUSGSDEMImage, "its records are cut short or malformed"};
const GridFormat kPGM{"PGM", readPGMSize, readPGMImage, kPGMDamaged, kContentTypePGM};
const GridFormat kE00Grid{"E00 grid", readE00GridSize, readE00GridToImage, "it holds no grid section that can be read"};
const GridFormat kFreeOrderESRIASCIIGrid{"ESRI ASCII grid, header in any order", readFreeOrderESRIASCIIGridSize,
                                         readFreeOrderESRIASCIIGridImage, kCellsDamaged};
const GridFormat kENVIBandRaster{"ENVI band raster", readENVISize, readENVIImage, kSamplesDamaged};
const GridFormat kNetpbmPGM{"PGM, Netpbm's whole header and 16-bit samples", readNetpbmPGMSize, readNetpbmPGMImage,
                            kPGMDamaged, kContentTypePGM};

const GridFormat kGeoTIFF{"GeoTIFF", readGeoTIFFSize, readGeoTIFFImage, "its strips or tiles cannot be decoded"};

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
constexpr const GridFormat *kIdentifyOrder[] = {
    &kESRIASCIIGrid, &kBandRaster, &kESRIFloatGrid,          &kSRTMTile, &kSurferGrid,     &kUSGSDEM,
    &kPGM,           &kNetpbmPGM,  &kFreeOrderESRIASCIIGrid, &kGeoTIFF,  &kENVIBandRaster, &kE00Grid,
};
constexpr bool identifyOrderExtendsProbeOrder() {
    for (std::size_t i = 0; i < std::size(kProbeOrder); ++i) {
        if (kIdentifyOrder[i] != kProbeOrder[i]) return false;
    }
    return std::size(kIdentifyOrder) == std::size(kProbeOrder) + 1;
}
static_assert(identifyOrderExtendsProbeOrder(), "the importer's probes, in its order, and the E00 grid");
constexpr const GridFormat *kDecodeOrder[] = {
    &kPGM,           &kSRTMTile,   &kSurferGrid, &kESRIASCIIGrid,          &kE00Grid, &kUSGSDEM,
    &kESRIFloatGrid, &kBandRaster, &kNetpbmPGM,  &kFreeOrderESRIASCIIGrid, &kGeoTIFF, &kENVIBandRaster,
};

}  // namespace

std::span<const GridFormat *const> probeOrder() { return kProbeOrder; }

std::span<const GridFormat *const> identifyOrder() { return kIdentifyOrder; }

std::span<const GridFormat *const> decodeOrder() { return kDecodeOrder; }
