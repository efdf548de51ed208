// Dolphin's thumbnail creator as KIO's thumbnail worker loads it: found by its id under
// <plug-in path>/kf5/thumbcreator (the build tree's), made through its plug-in factory.
#include <gtest/gtest.h>

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QImage>
#include <QSize>
#include <QUrl>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/TestSupport.h"
#include "drawing/Thumbnail.h"

namespace {

KPluginMetaData metaData() {
    return KPluginMetaData::findPluginById(QStringLiteral("kf5/thumbcreator"), QStringLiteral("gridsthumbnail"));
}

std::unique_ptr<KIO::ThumbnailCreator> creator() {
    return std::unique_ptr<KIO::ThumbnailCreator>(
        KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(metaData()).plugin);
}

KIO::ThumbnailResult draw(KIO::ThumbnailCreator &creator, const QUrl &url, QSize size) {
    return creator.create(KIO::ThumbnailRequest(url, size, QStringLiteral("application/octet-stream"), 1.0, 0));
}

TEST(ThumbnailCreatorTest, ServesTheTypesOfTheThumbnailerEntry) {
    ASSERT_TRUE(metaData().isValid()) << "gridsthumbnail not found under kf5/thumbcreator";
    const std::string entry = contentsOf(DESKTOP_DIR "/grids.thumbnailer");
    const auto at = entry.find("MimeType=");
    ASSERT_NE(at, std::string::npos);
    QStringList types = QString::fromStdString(entry.substr(at + 9, entry.find('\n', at) - at - 9))
                            .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList served = metaData().mimeTypes();
    types.sort();
    served.sort();
    EXPECT_EQ(served, types);
}

TEST(ThumbnailCreatorTest, DrawsEveryGridAsGrid2pngDoesWithinTheSizeAsked) {
    const auto plugin = creator();
    ASSERT_TRUE(plugin);
    // Square sizes as Dolphin asks them, and a target that is not square: the image fits
    // the smaller side. Widths that are not multiples of four test the copy into the
    // image's padded rows.
    const QSize sizes[] = {{128, 128}, {256, 256}, {90, 300}};
    for (const std::string &path : examplePaths()) {
        if (path.ends_with(".pgm")) continue;  // the desktop's own image thumbnailer draws PGM
        for (const QSize size : sizes) {
            const KIO::ThumbnailResult result = draw(*plugin, QUrl::fromLocalFile(QString::fromStdString(path)), size);
            ASSERT_TRUE(result.isValid()) << path;
            const int side = std::min(size.width(), size.height());
            const GridDrawing expected(path.c_str(), "public.data", side);
            const QImage image = result.image();
            ASSERT_EQ(image.format(), QImage::Format_Grayscale8) << path;
            ASSERT_EQ(image.size(), QSize(expected.width(), expected.height())) << path;
            EXPECT_LE(std::max(image.width(), image.height()), side) << path;
            for (int y = 0; y < image.height(); ++y) {
                ASSERT_EQ(std::memcmp(image.constScanLine(y), expected.pixels() + y * expected.width(),
                                      static_cast<std::size_t>(expected.width())),
                          0)
                    << path << " row " << y;
            }
        }
    }
}

TEST(ThumbnailCreatorTest, FailsAtOnceForWhatIsNoGridFile) {
    const auto plugin = creator();
    ASSERT_TRUE(plugin);
    const TempDir dir;
    const std::string fifo = dir.path() + "/waiting.asc";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *name;
        QUrl url;
        QSize size;
    } cases[] = {
        {"damaged grid",
         QUrl::fromLocalFile(QString::fromStdString(dir.write("broken.asc", "ncols 4\nnrows x\n"))),
         {128, 128}},
        {"band raster without its header",
         QUrl::fromLocalFile(QString::fromStdString(dir.write("lonely.bil", contentsOf(EXAMPLES_DIR "/ridge.bil")))),
         {128, 128}},
        {"FIFO without a writer", QUrl::fromLocalFile(QString::fromStdString(fifo)), {128, 128}},
        {"device", QUrl::fromLocalFile(QStringLiteral("/dev/zero")), {128, 128}},
        {"folder", QUrl::fromLocalFile(QString::fromStdString(dir.path())), {128, 128}},
        {"missing file", QUrl::fromLocalFile(QString::fromStdString(dir.path() + "/missing.asc")), {128, 128}},
        {"remote file", QUrl(QStringLiteral("sftp://example.invalid/hills.asc")), {128, 128}},
        {"no size", QUrl::fromLocalFile(QStringLiteral(EXAMPLES_DIR "/hills.asc")), {0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(draw(*plugin, c.url, c.size).isValid()) << c.name;
    }
}

}  // namespace
