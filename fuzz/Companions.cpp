// The texts beside a grid that say where it lies, on arbitrary bytes: a .prj (ESRI's or
// OGC's WKT, or ArcInfo's keywords) and a world file, then the CRS the .prj states made
// with PROJ and the grid placed with it, as gridinfo --geo and the indexers do.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "geo/Placement.h"
#include "grids/georef/Companions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::string text = provider.ConsumeRemainingBytesAsString();
    parseWorldFile(text);
    Georeference georeference;
    georeference.transform = {500000, 30, 0, 4100000, 0, -30};
    georeference.crs = parsePrjText(text, georeference.crsProblem);
    placeGrid(georeference, 100, 100);
    return 0;
}
