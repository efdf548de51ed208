// Thumbnails as Dolphin asks KIO for them. The files named are listed as Dolphin lists a
// folder: a directory lister with delayed MIME types, each item typed by its name first
// (for its icon), so that only a name shared by several types is typed by content, later.
// Then a KIO::PreviewJob over them, with the plug-ins that the desktop's settings enable
// (all but KIO's own exceptions, by default). For each file, one line: "PATH<TAB>MIME
// TYPE<TAB>WIDTHxHEIGHT<TAB>MD5 of the gray pixels, rows top first" for a thumbnail, or
// "PATH<TAB>MIME TYPE<TAB>failed".
//
// Usage: kde_preview SIZE FILE...
#include <KConfigGroup>
#include <KCoreDirLister>
#include <KIO/PreviewJob>
#include <KSharedConfig>
#include <QApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <map>

int main(int argc, char **argv) {
    const QApplication application(argc, argv);  // pixmaps need a GUI application
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fputs("usage: kde_preview SIZE FILE...\n", stderr);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    KCoreDirLister lister;
    lister.setDelayedMimeTypes(true);
    lister.setAutoErrorHandlingEnabled(false);
    QSet<QUrl> folders;
    for (int i = 2; i < argc; ++i) {
        const QUrl folder = QUrl::fromLocalFile(QFileInfo(QFile::decodeName(argv[i])).absolutePath());
        if (!folders.contains(folder)) {
            folders.insert(folder);
            QEventLoop listed;
            QObject::connect(&lister, qOverload<>(&KCoreDirLister::completed), &listed, &QEventLoop::quit);
            QObject::connect(&lister, qOverload<>(&KCoreDirLister::canceled), &listed, &QEventLoop::quit);
            lister.openUrl(folder, KCoreDirLister::Keep);
            listed.exec();
            QObject::disconnect(&lister, nullptr, &listed, nullptr);
        }
    }
    KFileItemList items;
    for (int i = 2; i < argc; ++i) {
        const KFileItem item =
            lister.findByUrl(QUrl::fromLocalFile(QFileInfo(QFile::decodeName(argv[i])).absoluteFilePath()));
        if (item.isNull()) {
            std::fprintf(stderr, "kde_preview: %s was not listed\n", argv[i]);
            return 1;
        }
        (void)item.currentMimeType();  // the icon's type, from the name alone
        items.append(item);
    }

    std::map<QString, QString> answers;
    const QStringList plugins = KConfigGroup(KSharedConfig::openConfig(), "PreviewSettings")
                                    .readEntry("Plugins", KIO::PreviewJob::defaultPlugins());
    auto *job = new KIO::PreviewJob(items, QSize(size, size), &plugins);
    QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem &item, const QPixmap &preview) {
        const QImage gray = preview.toImage().convertToFormat(QImage::Format_Grayscale8);
        QCryptographicHash md5(QCryptographicHash::Md5);
        for (int y = 0; y < gray.height(); ++y) {
            md5.addData(reinterpret_cast<const char *>(gray.constScanLine(y)), gray.width());
        }
        answers[item.localPath()] = QStringLiteral("%1x%2\t%3")
                                        .arg(gray.width())
                                        .arg(gray.height())
                                        .arg(QString::fromLatin1(md5.result().toHex()));
    });
    QObject::connect(job, &KIO::PreviewJob::failed,
                     [&](const KFileItem &item) { answers[item.localPath()] = QStringLiteral("failed"); });
    QObject::connect(job, &KJob::result, &application, &QCoreApplication::quit);
    QApplication::exec();
    for (const KFileItem &item : items) {
        const auto answer = answers.find(item.localPath());
        std::printf("%s\t%s\t%s\n", QFile::encodeName(item.localPath()).constData(),
                    item.mimetype().toUtf8().constData(),
                    answer == answers.end() ? "no answer" : answer->second.toUtf8().constData());
    }
    return 0;
}
