// GNOME's indexer's view of grids: a Tracker extract module that asks the importer's probe
// chain and reports the grid's columns and rows as the file's nfo:width and nfo:height, and,
// for a grid that states its CRS, where it lies (slo:location: the centre and bounding box
// in WGS 84). tracker-extract runs it on its own threads, under a seccomp filter that lets a
// module open files for reading only: the probes, the header readers and PROJ (its
// database) only read.
#include <gio/gio.h>
#include <libtracker-sparql/tracker-sparql.h>

#include <memory>

#include "geo/Placement.h"
#include "importer/GetMetadataForFile.h"
#include "platform/AttributeDictionary.h"
#include "platform/Refusal.h"

// What the module uses of the process that loads it: tracker-extract's own library (for
// which Debian ships no header) and its miner library, which names the content of a file
// as every one of Tracker's modules does.
extern "C" {
struct TrackerExtractInfo;
GFile *tracker_extract_info_get_file(TrackerExtractInfo *info);
const gchar *tracker_extract_info_get_mimetype(TrackerExtractInfo *info);
void tracker_extract_info_set_resource(TrackerExtractInfo *info, TrackerResource *resource);
gchar *tracker_file_get_content_identifier(GFile *file, GFileInfo *info, const gchar *suffix);

// The module's entry point: a resource with the grid's size for a recognised grid; for any
// other file, false and the reason in `error`.
G_MODULE_EXPORT gboolean tracker_extract_get_metadata(TrackerExtractInfo *info, GError **error);
}

namespace {

struct DictionaryReleaser {
    void operator()(AttributeDictionary *attributes) const { AttributeDictionaryRelease(attributes); }
};
struct ObjectReleaser {
    void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

gboolean tracker_extract_get_metadata(TrackerExtractInfo *info, GError **error) {
    GFile *file = tracker_extract_info_get_file(info);
    const std::unique_ptr<gchar, decltype(&g_free)> path(g_file_get_path(file), g_free);
    const std::unique_ptr<AttributeDictionary, DictionaryReleaser> attributes(AttributeDictionaryCreate());
    std::int32_t width = 0, height = 0;
    if (!path || !attributes || !GetMetadataForFile(nullptr, attributes.get(), nullptr, path.get()) ||
        !AttributeDictionaryGetInt32(attributes.get(), kMDItemPixelWidth, &width) ||
        !AttributeDictionaryGetInt32(attributes.get(), kMDItemPixelHeight, &height)) {
        // The reader that came closest, and what stopped it.
        char reason[512];
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                            RefusalCopyReason(reason, sizeof reason) ? reason : "not a grid that can be read");
        return FALSE;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> identifier(
        tracker_file_get_content_identifier(file, nullptr, nullptr), g_free);
    const std::unique_ptr<TrackerResource, ObjectReleaser> image(tracker_resource_new(identifier.get()));
    tracker_resource_add_uri(image.get(), "rdf:type", "nfo:Image");
    tracker_resource_set_int64(image.get(), "nfo:width", width);
    tracker_resource_set_int64(image.get(), "nfo:height", height);
    // The type the indexer gave the file, as the readers take it (PGM's decides which reads it).
    if (const std::optional<EarthLocation> place = locateGrid(path.get(), tracker_extract_info_get_mimetype(info))) {
        const std::unique_ptr<TrackerResource, ObjectReleaser> location(tracker_resource_new(nullptr));
        tracker_resource_set_uri(location.get(), "rdf:type", "slo:GeoLocation");
        tracker_resource_set_double(location.get(), "slo:latitude", place->latitude);
        tracker_resource_set_double(location.get(), "slo:longitude", place->longitude);
        const auto [west, south, east, north] = place->bounds;
        tracker_resource_set_double(location.get(), "slo:boundingLongitudeMin", west);
        tracker_resource_set_double(location.get(), "slo:boundingLatitudeMin", south);
        tracker_resource_set_double(location.get(), "slo:boundingLongitudeMax", east);
        tracker_resource_set_double(location.get(), "slo:boundingLatitudeMax", north);
        tracker_resource_set_relation(image.get(), "slo:location", location.get());
    }
    tracker_extract_info_set_resource(info, image.get());
    return TRUE;
}
