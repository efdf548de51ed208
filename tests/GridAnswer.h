// What the two jobs give for a file: the importer's size and readRaster's image, and what the
// grid says of itself (readRasterWithFacts at a thumbnail's size).
#pragma once

#include <string>
#include <vector>

#include "grids/ReadRaster.h"
#include "platform/ContentType.h"
#include "tests/ImportedSize.h"
#include "tests/TestSupport.h"

struct GridAnswer {
    ImportedSize size;
    Pixels image;
    GridFacts facts;
    bool operator==(const GridAnswer &) const = default;
};

inline void PrintTo(const GridAnswer &answer, std::ostream *out) {
    PrintTo(answer.size, out);
    *out << " reported, ";
    PrintTo(answer.image, out);
    *out << ", " << (answer.facts.georeference ? "placed" : "not placed");
}

// The content type comes from the name, as grid2png takes it (.pgm files are PGM).
inline GridAnswer answerFor(const std::string &path) {
    const char *type = ContentTypeForPath(path.c_str());
    GridFacts facts;
    GrayImageRelease(readRasterWithFacts(nullptr, nullptr, path.c_str(), type, 96, facts));
    return {importedSize(path), takePixels(readRaster(nullptr, nullptr, path.c_str(), type)), facts};
}

inline std::vector<GridAnswer> answersFor(const std::vector<std::string> &paths) {
    std::vector<GridAnswer> answers;
    for (const std::string &path : paths) answers.push_back(answerFor(path));
    return answers;
}
