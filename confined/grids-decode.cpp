// grids-decode: the confined decoder that the desktops' plug-ins start, so that no grid is
// parsed inside a file manager's own process. It reads one grid, confined as grid2png's
// reading child is, and writes its answer (the drawing, or why there is none) to standard
// output, which is a pipe to the plug-in. Not a tool for users: it is installed beside
// the platform library, not on the PATH.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "confined/Decoder.h"

namespace {

int usageError() {
    std::fputs("usage: grids-decode [--size N] [--content-type TYPE] [--verbose] [--] PATH\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    DecodeJob job;
    bool verbose = false;
    const option options[] = {
        {"size", required_argument, nullptr, 's'},
        {"content-type", required_argument, nullptr, 't'},
        {"verbose", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int choice; (choice = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (choice) {
        case 's': {
            char *end = nullptr;
            errno = 0;
            const long size = std::strtol(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || size < 0 || size > INT32_MAX) return usageError();
            job.size = static_cast<std::int32_t>(size);
            break;
        }
        case 't':
            job.contentType = optarg;
            break;
        case 'v':
            verbose = true;
            break;
        default:
            return usageError();
        }
    }
    if (argc - optind != 1) return usageError();
    job.path = argv[optind];
    const int status = serveDecode("grids-decode", job, verbose);
    // Ends as grid2png's reading child does: nothing runs at exit that the confinement
    // refuses (a sanitizer's leak checker stops the world with a traced clone).
    std::fflush(stderr);
    _exit(status);
}
