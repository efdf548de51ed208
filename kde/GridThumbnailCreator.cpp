// Dolphin's view of grids: a KIO thumbnail creator that draws a grid exactly as
// `grid2png --size` does, at the size KIO asks for.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cstring>

#include "platform/ContentType.h"
#include "tools/Thumbnail.h"

namespace {

class GridThumbnailCreator : public KIO::ThumbnailCreator {
    Q_OBJECT

public:
    GridThumbnailCreator(QObject *parent, const QVariantList &args) : ThumbnailCreator(parent, args) {}

    // Fails for anything but a local regular file that reads as a grid: the library
    // refuses FIFOs and devices before reading, so the worker never waits on one.
    KIO::ThumbnailResult create(const KIO::ThumbnailRequest &request) override {
        const int size = std::min(request.targetSize().width(), request.targetSize().height());
        if (!request.url().isLocalFile() || size < 1) return KIO::ThumbnailResult::fail();
        const QByteArray path = QFile::encodeName(request.url().toLocalFile());
        const GridDrawing drawing(path.constData(), ContentTypeForPath(path.constData()), size);
        if (!drawing) return KIO::ThumbnailResult::fail();
        QImage image(drawing.width(), drawing.height(), QImage::Format_Grayscale8);
        if (image.isNull()) return KIO::ThumbnailResult::fail();
        for (int y = 0; y < drawing.height(); ++y) {
            std::memcpy(image.scanLine(y), drawing.pixels() + static_cast<qsizetype>(y) * drawing.width(),
                        static_cast<std::size_t>(drawing.width()));
        }
        return KIO::ThumbnailResult::pass(image);
    }
};

}  // namespace

K_PLUGIN_CLASS_WITH_JSON(GridThumbnailCreator, "GridThumbnailCreator.json")

#include "GridThumbnailCreator.moc"
