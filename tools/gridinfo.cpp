// gridinfo: the indexing host in small. Loads the importer bundle through its property
// list, asks the importer about each file and prints the attributes it reports.
#include <getopt.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/AttributeDictionary.h"
#include "platform/ContentType.h"
#include "platform/PlugIn.h"
#include "tools/ImporterBundle.h"

namespace {

constexpr int kExitNotRecognised = 1;
constexpr int kExitUsage = 2;

using Interface = const MDImporterInterfaceStruct *const *;

void printUsage(FILE *out) {
    std::fputs("usage: gridinfo [--json] [--bundle DIR] FILE...\n"
               "\n"
               "Prints the size that the grid importer reports for each FILE.\n"
               "  --json        one JSON object per line and file\n"
               "  --bundle DIR  the importer bundle to load (default: the one installed with gridinfo)\n"
               "Exit status: 0 when every file was recognised, 1 when one was not, 2 on errors.\n",
               out);
}

int usageError(const char *message) {
    std::fprintf(stderr, "gridinfo: %s\n", message);
    printUsage(stderr);
    return kExitUsage;
}

std::string jsonString(const std::string &text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void printAttributes(const std::string &path, AttributeDictionaryRef attributes, bool recognised, bool json) {
    if (json) {
        std::string line = "{\"path\": " + jsonString(path) + ", \"recognized\": " + (recognised ? "true" : "false");
        // Width before height: the documented layout of a line.
        for (const char *key : {kMDItemPixelWidth, kMDItemPixelHeight}) {
            std::int32_t value;
            if (AttributeDictionaryGetInt32(attributes, key, &value)) {
                line += ", \"" + std::string(key) + "\": " + std::to_string(value);
            }
        }
        std::printf("%s}\n", line.c_str());
        return;
    }
    std::printf("%s\n", path.c_str());
    if (!recognised) {
        FILE *file = std::fopen(path.c_str(), "r");
        if (file == nullptr) {
            std::printf("  cannot open: %s\n", std::strerror(errno));
        } else {
            std::fclose(file);
            std::printf("  not recognised as a grid\n");
        }
        return;
    }
    for (std::size_t i = 0; i < AttributeDictionaryGetCount(attributes); ++i) {
        const char *key = AttributeDictionaryGetKeyAtIndex(attributes, i);
        std::int32_t value = 0;
        AttributeDictionaryGetInt32(attributes, key, &value);
        std::printf("  %s = %d\n", key, value);
    }
}

}  // namespace

int main(int argc, char **argv) {
    bool json = false;
    std::string bundlePath;
    const option options[] = {
        {"json", no_argument, nullptr, 'j'},
        {"bundle", required_argument, nullptr, 'b'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int choice; (choice = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (choice) {
        case 'j':
            json = true;
            break;
        case 'b':
            bundlePath = optarg;
            break;
        case 'h':
            printUsage(stdout);
            return 0;
        default:
            return usageError("unknown option or missing value");
        }
    }
    if (optind == argc) return usageError("expected at least one file");
    if (bundlePath.empty()) bundlePath = defaultImporterBundle();

    std::string error;
    const std::unique_ptr<ImporterBundle> bundle = loadImporterBundle(bundlePath, error);
    if (!bundle) {
        std::fprintf(stderr, "gridinfo: %s\n", error.c_str());
        return kExitUsage;
    }
    // The host's side of the contract: create, ask for the importer interface, and give
    // up the creation reference, which leaves the one the query added.
    void *unknown = bundle->factory(nullptr, kMDImporterTypeID);
    if (unknown == nullptr) {
        std::fprintf(stderr, "gridinfo: %s returned no importer\n", bundle->factoryName.c_str());
        return kExitUsage;
    }
    const auto unknownTable = static_cast<Interface>(unknown);
    void *importer = nullptr;
    const HRESULT result =
        (*unknownTable)->QueryInterface(unknown, UUIDGetUUIDBytes(kMDImporterInterfaceID), &importer);
    (*unknownTable)->Release(unknown);
    if (result != S_OK || importer == nullptr) {
        std::fprintf(stderr, "gridinfo: the importer does not offer kMDImporterInterfaceID\n");
        return kExitUsage;
    }

    const auto table = static_cast<Interface>(importer);
    bool allRecognised = true;
    for (int i = optind; i < argc; ++i) {
        AttributeDictionaryRef attributes = AttributeDictionaryCreate();
        const bool recognised =
            attributes != nullptr &&
            (*table)->ImporterImportData(importer, attributes, ContentTypeForPath(argv[i]), argv[i]);
        if (!json && i > optind) std::printf("\n");
        printAttributes(argv[i], attributes, recognised, json);
        AttributeDictionaryRelease(attributes);
        allRecognised = allRecognised && recognised;
    }
    (*table)->Release(importer);

    const std::uint32_t alive = PlugInGetInstanceCountForFactory(bundle->factoryID);
    if (alive != 0) {
        std::fprintf(stderr, "gridinfo: %u importer instance(s) still alive after the last release\n", alive);
        return kExitUsage;
    }
    return allRecognised ? 0 : kExitNotRecognised;
}
