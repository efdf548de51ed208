// The KDE file indexer's view of grids: a KFileMetaData extractor that asks the importer's
// probe chain and reports the grid's columns and rows as the file's width and height.
#pragma once

#include <KFileMetaData/ExtractorPlugin>

class GridExtractor : public KFileMetaData::ExtractorPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kde.kf5.kfilemetadata.ExtractorPlugin" FILE "GridExtractor.json")
    Q_INTERFACES(KFileMetaData::ExtractorPlugin)

public:
    explicit GridExtractor(QObject *parent = nullptr);

    QStringList mimetypes() const override;
    // Adds Width and Height for a recognised grid, nothing for any other file. Reentrant:
    // the indexer may call it on several threads.
    void extract(KFileMetaData::ExtractionResult *result) override;
};
