// The KDE extractor as the indexer loads it: KFileMetaData's ExtractorCollection finds
// the plug-in under QT_PLUGIN_PATH (set to the build tree) by the MIME type it declares.
#include <gtest/gtest.h>

#include <KFileMetaData/ExtractorCollection>
#include <KFileMetaData/MimeUtils>
#include <KFileMetaData/SimpleExtractionResult>
#include <QMimeDatabase>

#include <sys/resource.h>

#include <optional>
#include <string>
#include <utility>

#include "tests/HandMadeTIFF.h"
#include "tests/TestSupport.h"

namespace {

// What the collection's extractors report for `path` taken as `mimeType`: width and
// height, -1 for a missing property; the number of extractors that answered for the type.
struct Reported {
    int extractors = 0;
    int width = -1;
    int height = -1;
    bool operator==(const Reported &) const = default;
};

void PrintTo(const Reported &r, std::ostream *os) {
    *os << "{" << r.extractors << " extractors, " << r.width << " x " << r.height << "}";
}

Reported extract(const std::string &path, const char *mimeType) {
    KFileMetaData::ExtractorCollection collection;
    Reported reported;
    const QString type = QString::fromLatin1(mimeType);
    for (KFileMetaData::Extractor *extractor : collection.fetchExtractors(type)) {
        ++reported.extractors;
        KFileMetaData::SimpleExtractionResult result(QString::fromStdString(path), type,
                                                     KFileMetaData::ExtractionResult::ExtractMetaData);
        extractor->extract(&result);
        const auto properties = result.properties(KFileMetaData::PropertiesMapType::MultiMap);
        if (properties.contains(KFileMetaData::Property::Width)) {
            reported.width = properties.value(KFileMetaData::Property::Width).toInt();
        }
        if (properties.contains(KFileMetaData::Property::Height)) {
            reported.height = properties.value(KFileMetaData::Property::Height).toInt();
        }
    }
    return reported;
}

// The indexer sizes files in its own process: a TIFF directory that claims gigabytes of tags
// (named .bil, and typed by its name as the indexer types it) is sized in a few megabytes.
TEST(ExtractorTest, ATagBombIsSizedInAFewMegabytes) {
    const TempDir dir;
    const std::string bomb = writeTagBomb(dir.path() + "/tags.bil");
    const QByteArray type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(bomb)).name().toLatin1();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(extract(bomb, type.constData()), (Reported{1, 10, 10}));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes";
}

TEST(ExtractorTest, ReportsTheSizeOfEveryExample) {
    const struct {
        const char *name;
        const char *mimeType;
        int width, height;
    } cases[] = {
        {"hills.asc", "text/x-esri-ascii-grid", 160, 120},
        {"transect.asc", "text/x-esri-ascii-grid", 2600, 8},
        {"ridge.bil", "application/x-band-raster", 200, 150},
        {"valley.flt", "application/x-esri-float-grid", 180, 120},
        {"N46E008.hgt", "application/x-srtm-height-tile", 1201, 1201},
        {"crater.grd", "application/x-surfer-grid", 150, 110},
        {"crater6.grd", "application/x-surfer-grid", 150, 110},
        {"crater7.grd", "application/x-surfer-grid", 150, 110},
        {"mesa.dem", "application/x-usgs-dem", 120, 160},
        {"shade.pgm", "image/x-portable-graymap", 160, 120},
        {"shade-text.pgm", "image/x-portable-graymap", 80, 60},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(extract(std::string(EXAMPLES_DIR "/") + c.name, c.mimeType), (Reported{1, c.width, c.height}))
            << c.name;
    }
}

TEST(ExtractorTest, ReportsNothingForFilesThatAreNoGrid) {
    const TempDir dir;
    const struct {
        const char *name;
        std::string path;
    } cases[] = {
        {"damaged header", dir.write("broken.asc", "ncols 4\nnrows x\n1 2 3\n")},
        {"no size", dir.write("empty.asc", "")},
        {"a PGP file", dir.write("key.asc", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n")},
        {"missing", dir.path() + "/missing.grd"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(extract(c.path, "text/x-esri-ascii-grid"), (Reported{1, -1, -1})) << c.name;
    }
    EXPECT_EQ(extract(EXAMPLES_DIR "/lakes.e00", "application/x-esri-e00").extractors, 0)
        << "E00 sizes are not reported";
}

// As Baloo types files: its file indexer by name alone when it queues them (every .asc is
// plain text then, as before), its extractor process by name and content
// (KFileMetaData::MimeUtils::strictMimeType), which picks the extractors. Grids reach ours,
// whatever keyword their header begins with; PGP and plain text keep their types.
TEST(ExtractorTest, BaloosTypesLeadEveryGridToTheExtractorAndNothingElse) {
    const TempDir dir;
    const struct {
        std::string path;
        const char *type;
        Reported reported;
    } cases[] = {
        {EXAMPLES_DIR "/hills.asc", "text/x-esri-ascii-grid", {1, 160, 120}},
        {FIXTURES_DIR "/landlab-basin.asc", "text/x-esri-ascii-grid", {1, 80, 60}},
        {FIXTURES_DIR "/mixed-order.asc", "text/x-esri-ascii-grid", {1, 41, 30}},
        {dir.write("signature.asc", "-----BEGIN PGP SIGNATURE-----\n\niQEzBAABCAAdFiEE\n-----END PGP SIGNATURE-----\n"),
         "application/pgp-signature",
         {0, -1, -1}},
        {dir.write("notes.asc", "notes on the survey\nncols of the grid are columns\n"), "text/plain", {0, -1, -1}},
    };
    const QMimeDatabase types;
    for (const auto &c : cases) {
        const QString path = QString::fromStdString(c.path);
        EXPECT_EQ(types.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name(), QStringLiteral("text/plain"))
            << c.path;
        const QString type = KFileMetaData::MimeUtils::strictMimeType(path, types).name();
        EXPECT_EQ(type, QString::fromLatin1(c.type)) << c.path;
        EXPECT_EQ(extract(c.path, type.toLatin1().constData()), c.reported) << c.path;
    }
}

// Where the extractors place `path`, typed as Baloo's extractor types it: latitude and
// longitude, or nothing.
std::optional<std::pair<double, double>> place(const std::string &path) {
    const QString file = QString::fromStdString(path);
    const QString type = KFileMetaData::MimeUtils::strictMimeType(file, QMimeDatabase()).name();
    KFileMetaData::ExtractorCollection collection;
    for (KFileMetaData::Extractor *extractor : collection.fetchExtractors(type)) {
        KFileMetaData::SimpleExtractionResult result(file, type, KFileMetaData::ExtractionResult::ExtractMetaData);
        extractor->extract(&result);
        const auto properties = result.properties(KFileMetaData::PropertiesMapType::MultiMap);
        if (properties.contains(KFileMetaData::Property::PhotoGpsLatitude) &&
            properties.contains(KFileMetaData::Property::PhotoGpsLongitude)) {
            return std::make_pair(properties.value(KFileMetaData::Property::PhotoGpsLatitude).toDouble(),
                                  properties.value(KFileMetaData::Property::PhotoGpsLongitude).toDouble());
        }
    }
    return std::nullopt;
}

// A grid that states its CRS is placed at the centre of its WGS 84 bounds: an SRTM tile by
// its name (half a cell beyond the whole degrees on every side), a USGS DEM in UTM on NAD27
// through PROJ's datum shift; a grid without a CRS nowhere.
TEST(ExtractorTest, PlacesGridsThatStateTheirCrs) {
    const auto n46e008 = place(EXAMPLES_DIR "/N46E008.hgt");
    ASSERT_TRUE(n46e008);
    EXPECT_NEAR(n46e008->first, 46.5, 1e-9);
    EXPECT_NEAR(n46e008->second, 8.5, 1e-9);
    const auto mesa = place(EXAMPLES_DIR "/mesa.dem");
    ASSERT_TRUE(mesa);
    EXPECT_NEAR(mesa->first, 37.0685474, 1e-4);
    EXPECT_NEAR(mesa->second, -104.4852789, 1e-4);
    EXPECT_FALSE(place(EXAMPLES_DIR "/hills.asc"));
    EXPECT_FALSE(place(EXAMPLES_DIR "/crater.grd")) << "Surfer grids state no CRS";
}

}  // namespace
