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

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "drawing/Thumbnail.h"
#include "tests/TestSupport.h"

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

// A decoder taken over by a hostile file that waits for ever: KIO's thumbnail worker sets
// no time of its own, and the plug-in gives the thumbnail up at a thumbnail's deadline. The
// plug-in is loaded from a copy of its tree in which grids-decode is the probe build.
TEST(ThumbnailCreatorTest, AHostileDecoderThatHangsIsGivenUpAtItsDeadline) {
    namespace fs = std::filesystem;
    const TempDir dir;
    const fs::path built(metaData().fileName().toStdString());  // <lib>/qt5/plugins/kf5/thumbcreator/...
    const fs::path library = built.parent_path().parent_path().parent_path().parent_path().parent_path();
    const fs::path copy = fs::path(dir.path()) / "lib" / "qt5" / "plugins" / "kf5" / "thumbcreator";
    fs::create_directories(copy);
    fs::copy_file(built, copy / built.filename());
    fs::create_directories(fs::path(dir.path()) / "lib" / "grids");
    fs::create_symlink(library / "grids" / "libgridsplatform.so",
                       fs::path(dir.path()) / "lib" / "grids" / "libgridsplatform.so");
    fs::create_symlink(GRIDS_DECODE_PROBE, fs::path(dir.path()) / "lib" / "grids" / "grids-decode");
    const std::unique_ptr<KIO::ThumbnailCreator> hostile(
        KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(
            KPluginMetaData(QString::fromStdString((copy / built.filename()).string())))
            .plugin);
    ASSERT_TRUE(hostile);
    setenv("GRIDS_CONFINEMENT_PROBE", "hang", 1);
    const auto start = std::chrono::steady_clock::now();
    const KIO::ThumbnailResult result =
        draw(*hostile, QUrl::fromLocalFile(QStringLiteral(EXAMPLES_DIR "/hills.asc")), {128, 128});
    const auto waited = std::chrono::steady_clock::now() - start;
    unsetenv("GRIDS_CONFINEMENT_PROBE");
    EXPECT_FALSE(result.isValid());
    EXPECT_GE(waited, std::chrono::seconds(5));
    EXPECT_LT(waited, std::chrono::seconds(8));
}

}  // namespace
