// Loading a metadata importer bundle the way an indexing host does: from the property list
// in Contents/Info.plist to the factory function in the executable it names.
#pragma once

#include <memory>
#include <string>

#include "platform/MetadataImporter.h"
#include "platform/UUID.h"

struct ImporterBundle {
    ImporterBundle() = default;
    ~ImporterBundle();
    ImporterBundle(const ImporterBundle &) = delete;
    ImporterBundle &operator=(const ImporterBundle &) = delete;

    std::string executablePath;
    void *library = nullptr;      // the loaded executable
    UUIDRef factoryID = nullptr;  // the factory the property list gives for importers
    std::string factoryName;
    PlugInFactoryFunction factory = nullptr;
};

// Loads the bundle folder `directory`. On failure returns null and says in `error` what was
// missing: the property list, one of its keys, the executable or the factory's symbol.
std::unique_ptr<ImporterBundle> loadImporterBundle(const std::string &directory, std::string &error);

// The bundle installed beside the running program: GridImporter.mdimporter in the private
// folder (../lib/<triplet>/grids from the program's own), in the build tree and the
// install tree alike. Empty, with `error` saying why, when the program's own path cannot
// be read (no /proc): never a bundle of the current folder.
std::string defaultImporterBundle(std::string &error);
