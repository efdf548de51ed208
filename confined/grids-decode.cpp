// grids-decode: the confined decoder that the desktops' plug-ins and Python start, so that no
// grid is parsed inside a file manager's or an interpreter's own process. Its launcher opens
// the grid and its companions and hands them over as descriptors (confined/Launcher.h); it
// opens nothing, reads that one grid, confined as grid2png's reading child is, and writes
// its answer (the drawing, or why there is none) to standard output, a pipe to the launcher.
// Not a tool for users: it is installed beside the platform library, not on the PATH.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <string_view>
#include <vector>

#include "confined/Decoder.h"

namespace {

int usageError() {
    std::fputs("usage: grids-decode [--size N] [--content-type TYPE] [--identify] [--facts] [--tiff] [--launcher PID] "
               "[--companions ERRORS] [--] PATH\n",
               stderr);
    return 2;
}

template <typename Number>
bool parse(std::string_view text, Number &value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The companion names' errors, "0,2,0,13" (empty: none).
bool parseErrors(std::string_view text, std::vector<int> &errors) {
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        int error = 0;
        if (!parse(text.substr(0, comma), error)) return false;
        errors.push_back(error);
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    DecodeJob job;
    pid_t launcher = 0;
    std::vector<int> companionErrors;
    const option options[] = {
        {"size", required_argument, nullptr, 's'},
        {"content-type", required_argument, nullptr, 't'},
        {"identify", no_argument, nullptr, 'i'},
        {"launcher", required_argument, nullptr, 'l'},
        {"facts", no_argument, nullptr, 'f'},
        {"tiff", no_argument, nullptr, 'T'},
        {"companions", required_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int choice; (choice = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (choice) {
        case 's':
            if (!parse(optarg, job.size)) return usageError();
            break;
        case 't':
            job.contentType = optarg;
            break;
        case 'i':
            job.identify = true;
            break;
        case 'f':
            job.facts = true;
            break;
        case 'T':
            job.tiff = true;
            break;
        case 'l':
            if (!parse(optarg, launcher)) return usageError();
            break;
        case 'c':
            if (!parseErrors(optarg, companionErrors)) return usageError();
            break;
        default:
            return usageError();
        }
    }
    if (argc - optind != 1) return usageError();
    job.path = argv[optind];
    const int status = serveDecode(job, companionErrors, launcher);
    // Ends as grid2png's reading child does: nothing runs at exit that the confinement
    // refuses (a sanitizer's leak checker stops the world with a traced clone).
    std::fflush(stderr);
    _exit(status);
}
