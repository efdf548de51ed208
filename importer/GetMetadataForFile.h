// The importer's one operation: report a grid file's size to the indexing host.
#pragma once

#include <cstdint>
#include <span>

#include "grids/Formats.h"
#include "platform/MetadataImporter.h"

extern "C" {

// Adds the grid's rows as kMDItemPixelHeight and its columns as kMDItemPixelWidth to
// `attributes` when a size probe recognises the file at `pathToFile`. False, with the
// dictionary unchanged, when the path is longer than a path buffer, the file cannot be
// opened, or no probe recognises it. The interface and the content type are not used: the
// format is found by probing.
Boolean GetMetadataForFile(void *thisInterface, AttributeDictionaryRef attributes, const char *contentTypeUTI,
                           const char *pathToFile);
}

// The first of `formats` whose probe recognises the file at `path` (a path, not a URI), with
// the size it found; null when none does, and the refusal's reason then says why.
// GetMetadataForFile asks probeOrder().
const GridFormat *probeGridSize(const char *path, std::span<const GridFormat *const> formats, std::int32_t *columns,
                                std::int32_t *rows);
