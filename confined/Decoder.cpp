#include "confined/Decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "grids/input/Files.h"
#include "platform/ContentType.h"
#include "platform/Refusal.h"
#include "confined/Confinement.h"
#include "drawing/Thumbnail.h"
#ifdef GRIDS_CONFINEMENT_PROBE
#include "confined/ConfinementProbe.h"
#endif

namespace {

// Standard input empty, standard output the answer's pipe, standard error kept; nothing
// else of the parent's stays open.
bool isolateDescriptors() {
    const int empty = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (empty < 0 || dup2(empty, STDIN_FILENO) < 0) return false;
    if (empty != STDIN_FILENO) close(empty);
    return close_range(STDERR_FILENO + 1, ~0U, 0) == 0;
}

// The drawing of `job`, handed to `drawn`; or why there is none, handed to `failed`.
template <typename Drawn, typename Failed>
auto draw(const DecodeJob &job, Drawn drawn, Failed failed) {
    const char *contentType = job.contentType.empty() ? ContentTypeForPath(job.path.c_str()) : job.contentType.c_str();
    try {
        const GridDrawing drawing(job.path.c_str(), contentType, job.size);
        if (drawing) return drawn(drawing);
        // Why: the reader that came closest, and what stopped it.
        char reason[512];
        return failed(RefusalCopyReason(reason, sizeof reason) ? reason : "not a grid that can be read");
    } catch (const std::bad_alloc &) {
        // Within the address space the confinement leaves, an image could not be held.
        return failed("out of memory");
    }
}

#ifdef GRIDS_CONFINEMENT_PROBE
const char *probeAction() { return std::getenv("GRIDS_CONFINEMENT_PROBE"); }
#endif

}  // namespace

std::vector<std::string> filesOfDecode(const std::string &path) {
    std::vector<std::string> files = {path};
    for (std::string &name : companionFileNames(path.c_str(), "hdr")) files.push_back(std::move(name));
    return files;
}

int serveDecode(const std::string &program, const DecodeJob &job, bool verbose) {
    if (!isolateDescriptors()) {
        std::fprintf(stderr, "%s: cannot set up the decoder's descriptors: %s\n", program.c_str(),
                     std::strerror(errno));
        return 1;
    }
    ConfinementLimits limits = kConfinementLimits;
#ifdef GRIDS_CONFINEMENT_PROBE
    const char *action = probeAction();
    if (action != nullptr) limits = prepareProbe(action, limits);
#endif
    for (const std::string &missing : confineDecoder(program, job.path, filesOfDecode(job.path), limits)) {
        if (verbose) std::fprintf(stderr, "%s: not confined: %s\n", program.c_str(), missing.c_str());
    }
#ifdef GRIDS_CONFINEMENT_PROBE
    if (action != nullptr) return probeConfinement(action);
#endif
    const bool sent = draw(
        job,
        [](const GridDrawing &drawing) {
            return sendDrawing(STDOUT_FILENO, drawing.pixels(), drawing.width(), drawing.height());
        },
        [](const char *reason) { return sendFailure(STDOUT_FILENO, reason); });
    return sent ? 0 : 1;
}

DecodeOutcome decodeInChild(const std::string &program, const DecodeJob &job, bool verbose,
                            const std::function<void()> &whileDecoding) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        return DecodeOutcome::failure(std::string("cannot make a pipe: ") + std::strerror(errno), 1);
    }
    // A preview crosses the pipe in a few large writes instead of many small ones.
    fcntl(channel[1], F_SETPIPE_SZ, 1 << 20);
    std::fflush(nullptr);
    prepareConfinement();  // once, for both processes
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return DecodeOutcome::failure(std::string("cannot start the reading: ") + std::strerror(errno), 1);
    }
    if (child == 0) {
        if (dup2(channel[1], STDOUT_FILENO) < 0) _exit(1);
        const int status = serveDecode(program, job, verbose);
        std::fflush(stderr);
        // Nothing of the parent's is flushed or destroyed twice.
        _exit(status);
    }
    close(channel[1]);
    whileDecoding();
    return receiveAnswer(child, channel[0], job);
}

DecodeOutcome decodeHere(const DecodeJob &job) {
#ifdef GRIDS_CONFINEMENT_PROBE
    if (const char *action = probeAction()) return DecodeOutcome::failure("", probeConfinement(action));
#endif
    return draw(
        job,
        [](const GridDrawing &drawing) {
            const auto *pixels = drawing.pixels();
            const std::size_t count =
                static_cast<std::size_t>(drawing.width()) * static_cast<std::size_t>(drawing.height());
            return DecodeOutcome{true, GrayPixels{drawing.width(), drawing.height(), {pixels, pixels + count}}, "", 0};
        },
        [](const char *reason) { return DecodeOutcome::failure(reason, 1); });
}
