// grid2png: draws a grid file as an 8-bit grayscale PNG, for previews and thumbnails.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "confined/Confinement.h"
#include "confined/Decoder.h"
#include "drawing/PngFile.h"
#include "grids/Formats.h"
#include "grids/base/Printable.h"
#include "grids/input/Files.h"
#include "platform/ContentType.h"
#include "tools/Readable.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The usage text is one literal joined from adjacent pieces, so kContentTypePGM has to be a macro
// that expands to a string literal, not a constant.
void printUsage(FILE *out) {
    std::fputs("usage: grid2png [--size N] [--content-type TYPE] [--timeout SECONDS] [--unconfined] [--verbose]\n"
               "                INPUT OUTPUT.png\n"
               "\n"
               "Draws the grid INPUT (a path or a file:// URI) as an 8-bit grayscale PNG. OUTPUT is\n"
               "a file (through a symbolic link, the file it leads to), a pipe or terminal, or - for\n"
               "standard output.\n"
               "  --size N             scale down (never up) to fit N x N, keeping the aspect ratio\n"
               "  --content-type TYPE  the input's content type: " kContentTypePGM " or\n"
               "                       image/x-portable-graymap for a PGM; public.data (or\n"
               "                       application/octet-stream, or a grid's MIME type) for any\n"
               "                       other grid (default: from the extension, .pgm being PGM)\n"
               "  --timeout SECONDS    give the reading up after SECONDS (default: 5 for a thumbnail,\n"
               "                       30 for a preview)\n"
               "  --unconfined         read INPUT in this process, unconfined (for debugging)\n"
               "  --verbose            say what confinement the system could not apply\n"
               "  -h, --help           print this help and exit\n"
               "  --version            print the version and exit\n"
               "\n"
               "INPUT is read in a confined process of its own, which is handed INPUT and the header\n"
               "files beside it and opens nothing, writes nothing but its answer, and makes only\n"
               "the system calls a reading needs; the process that writes OUTPUT may write only in\n"
               "OUTPUT's folder. A header that is a symbolic link is read only when it stays in\n"
               "INPUT's folder. Memory, processor time and the time of the reading are limited.\n"
               "\n"
               "Exit status: 0 when the PNG was written; 1 when INPUT cannot be opened, is no grid\n"
               "that can be read, its reading was stopped, or OUTPUT cannot be written; 2 on a\n"
               "usage error.\n",
               out);
}

// One line that names the fault; the help is one option away.
int usageError(const std::string &message) {
    std::fprintf(stderr, "grid2png: %s; see grid2png --help\n", printable(message).c_str());
    return kExitUsage;
}

// Seconds, a positive number below a day, as milliseconds.
bool parseTimeout(const char *text, std::chrono::milliseconds &timeout) {
    double seconds = 0;
    const std::string_view digits(text);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // The number has to fill the whole text, so 5s is refused because parsing stops before the s.
    // Writing the test as !(seconds > 0) also turns away nan, which from_chars accepts and which
    // compares false with everything; inf falls to the upper bound.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || !(seconds > 0) ||
        seconds >= 86400) {
        return false;
    }
    // 1.5 becomes 1500, while 0.0004 rounds to 0 and is raised to 1, so a positive timeout never
    // turns into zero.
    timeout = std::chrono::milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
    return true;
}

// Sets size only on success. strtol reports overflow through errno, which is why it is cleared
// first; the bound of INT32_MAX keeps the later cast from changing the value where long is wider.
bool parseSize(const char *text, std::int32_t &size) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > INT32_MAX) return false;
    size = static_cast<std::int32_t>(value);
    return true;
}

// The whole run; exits are its return values.
int run(int argc, char **argv) {
    // Past a file-size limit the kernel would end the process in the middle of a write;
    // ignored, the write fails instead, and the partial output is removed.
    std::signal(SIGXFSZ, SIG_IGN);
    // A reader that went away (a pipe closed early) makes the write fail, with one line.
    std::signal(SIGPIPE, SIG_IGN);
    // Stays 0 without --size. parseSize refuses 0, so the two cases cannot be confused.
    std::int32_t size = 0;
    const char *contentType = nullptr;
    const option options[] = {
        {"size", required_argument, nullptr, 's'},    {"content-type", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, 'V'},
        {"timeout", required_argument, nullptr, 'T'}, {"unconfined", no_argument, nullptr, 'u'},
        {"verbose", no_argument, nullptr, 'v'},       {nullptr, 0, nullptr, 0},
    };
    bool confined = true;
    bool verbose = false;
    LaunchOptions launch;
    // Silences getopt's own messages, leaving usageError's line as the only one.
    opterr = 0;
    // The leading colon makes getopt_long return ':' for a missing value instead of '?'. Only h is
    // a short option; the other letters in the table are just return values for the long names, so
    // -s ends up in the default case.
    for (int choice; (choice = getopt_long(argc, argv, ":h", options, nullptr)) != -1;) {
        switch (choice) {
        case 's':
            if (!parseSize(optarg, size)) {
                return usageError(std::string("--size takes a whole number of at least 1, not '") + optarg + "'");
            }
            break;
        case 't':
            if (!isKnownContentType(optarg)) {
                return usageError(std::string("--content-type: unknown type '") + optarg + "'");
            }
            // optarg points into argv, so the pointer stays good for the rest of the run.
            contentType = optarg;
            break;
        // Options are handled in order, so --size 0 --help still ends as a usage error.
        case 'h':
            printUsage(stdout);
            return 0;
        case 'V':
            std::printf("%s %s\n", "grid2png", GRIDS_VERSION);
            return 0;
        case 'T':
            if (!parseTimeout(optarg, launch.timeout)) {
                return usageError(std::string("--timeout takes a number of seconds above 0, not '") + optarg + "'");
            }
            break;
        case 'u':
            confined = false;
            break;
        case 'v':
            verbose = true;
            break;
        case ':':
            // A value can only be missing when the option is the last argument, and optind has
            // already moved past it.
            return usageError(std::string("option ") + argv[optind - 1] + " needs a value");
        default:
            // An unknown short letter is left in optopt; an unknown long option leaves it 0, and
            // then the argument itself is quoted.
            return usageError(std::string("unknown option ") +
                              (optopt != 0 ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1]));
        }
    }
    // A lone - is an operand to getopt, so it counts here as the output file.
    if (argc - optind != 2) return usageError("expected an input and an output file");
    const char *input = argv[optind];
    const std::string output = argv[optind + 1];

    // What is wrong with the output is said before anything is read.
    PngDestination destination;
    // Shared by resolving the destination and by the final write; each time it is read only after
    // a failure.
    std::string error;
    if (!resolvePngDestination(output, destination, error)) {
        std::fprintf(stderr, "grid2png: cannot write %s: %s\n", printable(output).c_str(), error.c_str());
        return kExitFailure;
    }

    // From here on the input is known by this path, because the argument may have been a URI.
    char path[kPathBufferSize];
    if (!fileSystemRepresentation(input, path, sizeof path)) {
        std::fprintf(stderr, "grid2png: %s: not a file path or file:// URI that can be opened\n",
                     printable(input).c_str());
        return kExitFailure;
    }
    // For messages only; the calls that open or decode the input take path itself.
    const std::string shown = printable(path);
    // Checked before any child is started, so a missing file, a folder or a FIFO costs one line
    // and no decode.
    if (const std::string why = whyUnreadable(path); !why.empty()) {
        std::fprintf(stderr, "grid2png: cannot open %s: %s\n", shown.c_str(), why.c_str());
        return kExitFailure;
    }
    // An explicit --content-type wins. Otherwise the type comes from the converted path, not from
    // the argument as typed.
    if (contentType == nullptr) contentType = ContentTypeForPath(path);

    // The input is parsed in a child process, confined to reading it; this process only
    // writes the PNG, and gives up all else while the child reads.
    const DecodeJob job{path, contentType, size};
    DecodeOutcome outcome;
    if (confined) {
        // The callback confines this process and needs the destination resolved above, since its
        // folder is what the writer is confined to. It captures by reference, so it must not
        // outlive this call.
        outcome = decodeInChild(job, launch, [&] {
            // A destination without a path has no folder to name, so an empty string is passed on.
            const std::string folder = destination.path.empty() ? "" : outputFolder(destination.path);
            for (const std::string &missing : confineWriter("grid2png", path, folder)) {
                // A protection that could not be applied does not stop the run; it is only
                // mentioned, and only under --verbose.
                if (verbose) std::fprintf(stderr, "grid2png: not confined: %s\n", missing.c_str());
            }
        });
        if (verbose) {
            for (const std::string &note : outcome.notes)
                std::fprintf(stderr, "grid2png: not confined: %s\n", note.c_str());
        }
    } else {
        if (verbose) std::fputs("grid2png: not confined: --unconfined\n", stderr);
        // No confineWriter call is made on this branch, so the writing goes unconfined along with
        // the reading.
        outcome = decodeHere(job, launch);
    }
#ifdef GRIDS_CONFINEMENT_PROBE
    // The probe's own answer is its exit status, and what it said.
    if (std::getenv("GRIDS_CONFINEMENT_PROBE") != nullptr) {
        if (!outcome.reason.empty()) std::fprintf(stderr, "grid2png: %s: %s\n", shown.c_str(), outcome.reason.c_str());
        // Returns before the drawing is looked at, so no PNG is written in this mode. The
        // variable's presence is enough; its value is not read here.
        return outcome.status;
    }
#endif
    // writeGrayPngTo has not been called yet, so a failed reading ends without an attempt to write
    // the image.
    if (!outcome.drawn) {
        std::fprintf(stderr, "grid2png: %s: %s\n", shown.c_str(), outcome.reason.c_str());
        return kExitFailure;
    }
    // A reference, so the pixel buffer is not copied; it stays valid because outcome lives until
    // run returns.
    const GrayPixels &drawing = outcome.drawing;
    if (!writeGrayPngTo(destination, drawing.pixels.data(), drawing.width, drawing.height, error)) {
        std::fprintf(stderr, "grid2png: cannot write %s: %s\n", printable(output).c_str(), error.c_str());
        return kExitFailure;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Every other failure comes back as run's return value. The message for exhausted memory is a
    // fixed literal, so printing it needs no new string when there may be no room for one.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        // Within the address space the confinement leaves, an image could not be held.
        std::fputs("grid2png: out of memory\n", stderr);
        return kExitFailure;
    }
}
