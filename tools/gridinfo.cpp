// gridinfo: the indexing host in small. Loads the importer bundle through its property
// list, asks the importer about each file and prints the attributes it reports.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bundle/ImporterBundle.h"
#include "confined/Launcher.h"
#include "geo/GeoFields.h"
#include "grids/base/Printable.h"
#include "platform/AttributeDictionary.h"
#include "platform/ContentType.h"
#include "platform/PlugIn.h"
#include "platform/Refusal.h"
#include "tools/Readable.h"

namespace {

constexpr int kExitNotRecognised = 1;
constexpr int kExitUsage = 2;

using Interface = const MDImporterInterfaceStruct *const *;

void printUsage(FILE *out) {
    std::fputs("usage: gridinfo [-r] [--geo] [--json] [--bundle DIR] FILE...\n"
               "\n"
               "Prints the size that the grid importer reports for each FILE.\n"
               "  --geo            also where each grid lies and what its values span: its\n"
               "                   geotransform, bounds, cell size, CRS (name and EPSG code),\n"
               "                   bounds in WGS 84, value range and nodata value, read from the\n"
               "                   grid and the files beside it (.hdr, .prj, world files) by a\n"
               "                   confined decoder\n"
               "  -r, --recursive  FILEs may be folders: every regular file below them is asked\n"
               "                   (symbolic links are not followed), on every core, with a\n"
               "                   progress line on a terminal and a summary by extension\n"
               "  --json           one JSON object per line and file\n"
               "  --bundle DIR     the importer bundle to load (default: the one installed with gridinfo)\n"
               "  -h, --help       print this help and exit\n"
               "  --version        print the version and exit\n"
               "Exit status: 0 when every file was recognised (or is an E00 export, whose size the\n"
               "importer does not report), 1 when one was not, 2 on a usage error or a bundle that\n"
               "cannot be loaded.\n",
               out);
}

// One line that names the fault; the help is one option away.
int usageError(const std::string &message) {
    std::fprintf(stderr, "gridinfo: %s; see gridinfo --help\n", printable(message).c_str());
    return kExitUsage;
}

std::string jsonString(const std::string &text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An ESRI E00 export, whose grid grid2png draws but whose size the importer does not report.
bool isE00Export(const std::string &path) {
    char head[4] = {};
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool e00 = std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head, "EXP ", 4) == 0;
    std::fclose(file);
    return e00;
}

constexpr const char *kE00Reason = "E00 export: the importer reports no size for it";

// Why a file was not recognised, as the tools can tell it: it cannot be opened, or it is
// an E00 export; empty otherwise.
std::string whyNotRecognised(const std::string &path) {
    if (const std::string why = whyUnreadable(path.c_str()); !why.empty()) return "cannot open: " + why;
    return isE00Export(path) ? kE00Reason : "";
}

// The confined decoder installed with this program.
std::string decoderProgram() {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return {};
    const std::string path(program, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/')) + "/../" GRIDS_PRIVATE_DIR "/grids-decode";
}

// What the grid at `path` says of where it lies, from a confined decode of its preview.
nlohmann::json geoOf(const std::string &helper, const std::string &path) {
    DecodeJob job{path, ContentTypeForPath(path.c_str()), 0, false, true};
    const DecodeOutcome outcome = decodeWithHelper(helper, job);
    if (outcome.facts || outcome.drawn) return geoFields(outcome.facts ? *outcome.facts : GridFacts{});
    return {{"georeference_problem", outcome.reason.empty() ? "not a grid that can be read" : outcome.reason}};
}

std::string joined(const nlohmann::json &numbers) {
    std::string text;
    for (const auto &number : numbers) {
        char formatted[32];
        std::snprintf(formatted, sizeof formatted, "%.10g", number.get<double>());
        text += (text.empty() ? "" : ", ") + std::string(formatted);
    }
    return text;
}

// The geo fields as lines under the file's name.
void printGeo(const nlohmann::json &geo) {
    const auto has = [&](const char *key) { return geo.contains(key) && !geo[key].is_null(); };
    const auto line = [](const char *name, const std::string &value) {
        std::printf("  %s = %s\n", name, printable(value).c_str());
    };
    if (has("geotransform")) {
        line("geotransform", joined(geo["geotransform"]));
        line("registration", geo["registration"].get<std::string>());
        line("bounds", joined(geo["bounds"]));
        line("cell size", joined(geo["cell_size"]));
    }
    if (has("crs_name")) {
        line("crs", geo["crs_name"].get<std::string>() +
                        (has("epsg") ? " (EPSG:" + std::to_string(geo["epsg"].get<int>()) + ")" : ""));
    }
    if (has("wgs84_bounds")) line("wgs84 bounds", joined(geo["wgs84_bounds"]));
    if (has("value_range")) line("value range", joined(geo["value_range"]));
    if (has("nodata"))
        line("nodata", geo["nodata"].is_string() ? "nan" : joined(nlohmann::json::array({geo["nodata"]})));
    if (has("units")) line("units", geo["units"].get<std::string>());
    if (has("georeference_problem")) line("no georeference", geo["georeference_problem"].get<std::string>());
}

void printAttributes(const std::string &path, AttributeDictionaryRef attributes, bool recognised,
                     const std::string &reason, bool json, const nlohmann::json &geo) {
    if (json) {
        std::string line = "{\"path\": " + jsonString(path) + ", \"recognized\": " + (recognised ? "true" : "false");
        if (!recognised && !reason.empty()) line += ", \"reason\": " + jsonString(reason);
        // Width before height: the documented layout of a line.
        for (const char *key : {kMDItemPixelWidth, kMDItemPixelHeight}) {
            std::int32_t value;
            if (AttributeDictionaryGetInt32(attributes, key, &value)) {
                line += ", \"" + std::string(key) + "\": " + std::to_string(value);
            }
        }
        for (const auto &[key, value] : geo.items()) {
            line +=
                ", " + jsonString(key) + ": " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        std::printf("%s}\n", line.c_str());
        return;
    }
    std::printf("%s\n", printable(path).c_str());
    if (!recognised) {
        std::printf("  %s\n", reason.empty() ? "not a grid" : printable(reason).c_str());
        if (!geo.is_null()) printGeo(geo);
        return;
    }
    // Width before height, as in the JSON lines; any other attribute after them.
    const auto isSize = [](const char *key) {
        return std::strcmp(key, kMDItemPixelWidth) == 0 || std::strcmp(key, kMDItemPixelHeight) == 0;
    };
    for (const char *key : {kMDItemPixelWidth, kMDItemPixelHeight}) {
        std::int32_t value = 0;
        if (AttributeDictionaryGetInt32(attributes, key, &value)) std::printf("  %s = %d\n", key, value);
    }
    for (std::size_t i = 0; i < AttributeDictionaryGetCount(attributes); ++i) {
        const char *key = AttributeDictionaryGetKeyAtIndex(attributes, i);
        std::int32_t value = 0;
        if (!isSize(key) && AttributeDictionaryGetInt32(attributes, key, &value))
            std::printf("  %s = %d\n", key, value);
    }
    if (!geo.is_null()) printGeo(geo);
}

// The files to ask about: the operands, and with `recursive` every regular file below the
// folders among them, each folder's in name order. Symbolic links below a folder are
// skipped; folders that cannot be read are reported on standard error and passed over.
std::vector<std::string> filesOf(char **operands, int count, bool recursive) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        const std::string operand = operands[i];
        std::error_code error;
        if (!recursive || !fs::is_directory(operand, error)) {
            files.push_back(operand);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator walk(operand, fs::directory_options::skip_permission_denied, error);
        for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            const fs::file_status status = walk->symlink_status(error);
            if (!error && fs::is_regular_file(status)) found.push_back(walk->path().string());
        }
        if (error) std::fprintf(stderr, "gridinfo: %s: %s\n", printable(operand).c_str(), error.message().c_str());
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// What the importer answered for one file.
struct FileAnswer {
    bool done = false;
    bool recognised = false;
    bool e00 = false;    // not recognised: an E00 export
    std::string reason;  // not recognised: why, when the tools can tell
    AttributeDictionaryRef attributes = nullptr;
    nlohmann::json geo;  // with --geo: geoFields, or {"georeference_problem": why} undrawn
};

std::string extensionOf(const std::string &path) {
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "(none)";
    std::string extension = name.substr(dot);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Files recognised, E00 exports (grids without a reported size) and the others, by
// extension, on standard error (standard output keeps one record a file).
void printSummary(const std::vector<std::string> &files, const std::vector<FileAnswer> &answers) {
    struct Counts {
        std::size_t recognised = 0, e00 = 0, other = 0;
    };
    std::map<std::string, Counts> byExtension;
    Counts all;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Counts &counts = byExtension[extensionOf(files[i])];
        std::size_t Counts::*kind = answers[i].recognised ? &Counts::recognised
                                    : answers[i].e00      ? &Counts::e00
                                                          : &Counts::other;
        counts.*kind += 1;
        all.*kind += 1;
    }
    std::fprintf(stderr, "%zu files: %zu recognised as grids, %zu E00 exports (no size), %zu not\n", files.size(),
                 all.recognised, all.e00, all.other);
    for (const auto &[extension, counts] : byExtension) {
        std::fprintf(stderr, "  %-10s %8zu recognised %8zu E00 %8zu not\n", printable(extension).c_str(),
                     counts.recognised, counts.e00, counts.other);
    }
}

}  // namespace

int main(int argc, char **argv) {
    bool json = false;
    bool recursive = false;
    bool geo = false;
    std::string bundlePath;
    const option options[] = {
        {"recursive", no_argument, nullptr, 'r'},
        {"json", no_argument, nullptr, 'j'},
        {"bundle", required_argument, nullptr, 'b'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {"geo", no_argument, nullptr, 'g'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int choice; (choice = getopt_long(argc, argv, ":rh", options, nullptr)) != -1;) {
        switch (choice) {
        case 'r':
            recursive = true;
            break;
        case 'j':
            json = true;
            break;
        case 'g':
            geo = true;
            break;
        case 'b':
            bundlePath = optarg;
            break;
        case 'h':
            printUsage(stdout);
            return 0;
        case 'V':
            std::printf("%s %s\n", "gridinfo", GRIDS_VERSION);
            return 0;
        case ':':
            return usageError(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            return usageError(std::string("unknown option ") +
                              (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]));
        }
    }
    if (optind == argc) return usageError("expected at least one file");
    std::string error;
    if (bundlePath.empty() && (bundlePath = defaultImporterBundle(error)).empty()) {
        std::fprintf(stderr, "gridinfo: %s\n", error.c_str());
        return kExitUsage;
    }
    const std::unique_ptr<ImporterBundle> bundle = loadImporterBundle(bundlePath, error);
    if (!bundle) {
        std::fprintf(stderr, "gridinfo: %s\n", printable(error).c_str());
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
    const std::string helper = geo ? decoderProgram() : std::string();
    const std::vector<std::string> files = filesOf(argv + optind, argc - optind, recursive);
    std::vector<FileAnswer> answers(files.size());

    // Workers take the files in turn (the importer shares nothing between calls), one on
    // every core; this thread, which only waits and prints, prints the answers in the
    // files' order as they come.
    std::mutex lock;
    std::condition_variable answered;
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            FileAnswer answer;
            answer.attributes = AttributeDictionaryCreate();
            answer.recognised = answer.attributes != nullptr &&
                                (*table)->ImporterImportData(importer, answer.attributes,
                                                             ContentTypeForPath(files[i].c_str()), files[i].c_str());
            if (!answer.recognised) {
                answer.reason = whyNotRecognised(files[i]);
                answer.e00 = answer.reason == kE00Reason;
                // Else the importer's own word, left beside its answer on this thread.
                char reason[512];
                if (answer.reason.empty() && RefusalCopyReason(reason, sizeof reason)) answer.reason = reason;
            }
            if (geo) answer.geo = geoOf(helper, files[i]);
            answer.done = true;
            const std::lock_guard<std::mutex> hold(lock);
            answers[i] = answer;
            answered.notify_one();
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t workerCount = recursive && files.size() > 1 ? std::min(cores, files.size()) : 0;
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < workerCount; ++i) workers.emplace_back(work);
    if (workers.empty()) work();

    const bool progress = recursive && isatty(STDERR_FILENO) == 1;
    bool allRecognised = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        {
            std::unique_lock<std::mutex> hold(lock);
            answered.wait(hold, [&] { return answers[i].done; });
        }
        if (progress) std::fputs("\r\033[K", stderr);
        if (!json && i > 0) std::printf("\n");
        printAttributes(files[i], answers[i].attributes, answers[i].recognised, answers[i].reason, json,
                        answers[i].geo);
        AttributeDictionaryRelease(answers[i].attributes);
        answers[i].attributes = nullptr;
        // An E00 export is a grid the importer has no size for, not a failure.
        allRecognised = allRecognised && (answers[i].recognised || answers[i].e00);
        if (progress) {
            std::fflush(stdout);
            std::fprintf(stderr, "%zu of %zu files", i + 1, files.size());
        }
    }
    for (std::thread &worker : workers) worker.join();
    if (progress) std::fputs("\r\033[K", stderr);
    if (recursive) printSummary(files, answers);
    (*table)->Release(importer);

    const std::uint32_t alive = PlugInGetInstanceCountForFactory(bundle->factoryID);
    if (alive != 0) {
        std::fprintf(stderr, "gridinfo: %u importer instance(s) still alive after the last release\n", alive);
        return kExitUsage;
    }
    return allRecognised ? 0 : kExitNotRecognised;
}
