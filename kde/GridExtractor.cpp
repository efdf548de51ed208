#include "kde/GridExtractor.h"

#include <KFileMetaData/Properties>

#include <memory>

#include "geo/Placement.h"
#include "importer/GetMetadataForFile.h"
#include "platform/AttributeDictionary.h"

namespace {

// The MIME types of the grid formats the importer reports (as the shared MIME database
// names them with grids.xml installed); PGM keeps shared-mime-info's own type.
const QStringList kMimeTypes = {
    QStringLiteral("text/x-esri-ascii-grid"),        QStringLiteral("application/x-band-raster"),
    QStringLiteral("application/x-esri-float-grid"), QStringLiteral("application/x-srtm-height-tile"),
    QStringLiteral("application/x-surfer-grid"),     QStringLiteral("application/x-usgs-dem"),
    QStringLiteral("image/x-portable-graymap"),
};

struct DictionaryReleaser {
    void operator()(AttributeDictionary *attributes) const { AttributeDictionaryRelease(attributes); }
};

}  // namespace

GridExtractor::GridExtractor(QObject *parent) : ExtractorPlugin(parent) {}

QStringList GridExtractor::mimetypes() const { return kMimeTypes; }

void GridExtractor::extract(KFileMetaData::ExtractionResult *result) {
    if (!(result->inputFlags() & KFileMetaData::ExtractionResult::ExtractMetaData)) return;
    const QByteArray path = result->inputUrl().toLocal8Bit();
    const std::unique_ptr<AttributeDictionary, DictionaryReleaser> attributes(AttributeDictionaryCreate());
    if (!attributes || !GetMetadataForFile(nullptr, attributes.get(), nullptr, path.constData())) return;
    std::int32_t width = 0, height = 0;
    if (AttributeDictionaryGetInt32(attributes.get(), kMDItemPixelWidth, &width) &&
        AttributeDictionaryGetInt32(attributes.get(), kMDItemPixelHeight, &height)) {
        result->add(KFileMetaData::Property::Width, width);
        result->add(KFileMetaData::Property::Height, height);
    }
    // Where a grid that states its CRS lies: the centre of its WGS 84 bounds, under the
    // properties Baloo has for a place (it has none for a box).
    const QByteArray mimeType = result->inputMimetype().toLatin1();
    if (const std::optional<EarthLocation> place = locateGrid(path.constData(), mimeType.constData())) {
        result->add(KFileMetaData::Property::PhotoGpsLatitude, place->latitude);
        result->add(KFileMetaData::Property::PhotoGpsLongitude, place->longitude);
    }
}
