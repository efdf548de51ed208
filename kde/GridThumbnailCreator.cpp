// Dolphin's view of grids: a KIO thumbnail creator that draws a grid exactly as
// `grid2png --size` does, at the size KIO asks for. The grid is never parsed in the
// thumbnail worker: grids-decode reads it, confined, and only its checked answer comes back.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "confined/Launcher.h"

namespace {

// grids-decode, found from where this plug-in was loaded: the package's private folder
// lies at the same place relative to the plug-ins folder in the build and install trees.
std::string decoderPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void *>(&decoderPath), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string plugin(info.dli_fname);
    return plugin.substr(0, plugin.rfind('/') + 1) + GRIDS_DECODER_FROM_PLUGIN;
}

class GridThumbnailCreator : public KIO::ThumbnailCreator {
    Q_OBJECT

public:
    GridThumbnailCreator(QObject *parent, const QVariantList &args)
        : ThumbnailCreator(parent, args), decoder_(decoderPath()) {}

    // Fails for anything but a local file that reads as a grid: FIFOs and devices are
    // refused before anything is read, so it never waits on one. KIO's thumbnail worker
    // sets no time of its own: the decoder has a thumbnail's.
    KIO::ThumbnailResult create(const KIO::ThumbnailRequest &request) override {
        const int size = std::min(request.targetSize().width(), request.targetSize().height());
        if (!request.url().isLocalFile() || size < 1 || decoder_.empty()) return KIO::ThumbnailResult::fail();
        const QByteArray path = QFile::encodeName(request.url().toLocalFile());
        const DecodeOutcome outcome = decodeWithHelper(decoder_, DecodeJob{path.toStdString(), {}, size});
        if (!outcome.drawn) return KIO::ThumbnailResult::fail();
        const GrayPixels &drawing = outcome.drawing;
        QImage image(drawing.width, drawing.height, QImage::Format_Grayscale8);
        if (image.isNull()) return KIO::ThumbnailResult::fail();
        for (int y = 0; y < drawing.height; ++y) {
            std::memcpy(image.scanLine(y), drawing.pixels.data() + static_cast<qsizetype>(y) * drawing.width,
                        static_cast<std::size_t>(drawing.width));
        }
        return KIO::ThumbnailResult::pass(image);
    }

private:
    std::string decoder_;
};

}  // namespace

K_PLUGIN_CLASS_WITH_JSON(GridThumbnailCreator, "GridThumbnailCreator.json")

#include "GridThumbnailCreator.moc"
