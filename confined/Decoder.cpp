/*
 * Decodes a grid either in a confined child process or in the calling one. decodeInChild prepares
 * the hand-over, forks, and reads back what the child, running serveDecode, sends through the
 * answer descriptor; decodeHere draws directly, under a deadline and without confinement. Both go
 * through draw, which reports to one of two callables. In serveDecode the order matters: files and
 * libraries are settled first, then the process is confined, and only then is the grid read.
 */
#include "confined/Decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "confined/Confinement.h"
#include "drawing/Deadline.h"
#include "grids/Formats.h"
#include "grids/ReadRaster.h"
#include "grids/base/Printable.h"
#include "grids/formats/TiffLibrary.h"
#include "grids/input/Files.h"
#include "platform/ContentType.h"
#include "platform/Refusal.h"
#ifdef GRIDS_CONFINEMENT_PROBE
#include "confined/ConfinementProbe.h"
#endif

namespace {

std::string refusalReason() {
    char reason[512];
    // The fallback serves when no reason was recorded. Either way the text is copied into the
    // returned string before the local buffer goes.
    return RefusalCopyReason(reason, sizeof reason) ? reason : "not a grid that can be read";
}

// The content type `job` gives, or else the one its file's name suggests.
const char *contentTypeOf(const DecodeJob &job) {
    // The pointer may lead into `job`, so the job has to outlive its use.
    return job.contentType.empty() ? ContentTypeForPath(job.path.c_str()) : job.contentType.c_str();
}

// The drawing of `job`, handed to `drawn` with the grid's facts when the job asks for them;
// or why there is none, handed to `failed`.
template <typename Drawn, typename Failed>
auto draw(const DecodeJob &job, RequestRef request, Drawn drawn, Failed failed) {
    const char *contentType = contentTypeOf(job);
    try {
        std::optional<GridFacts> facts;
        // Made only on request; otherwise GridDrawing gets a null pointer and `drawn` an empty
        // optional.
        if (job.facts) facts.emplace();
        const GridDrawing drawing(job.path.c_str(), contentType, job.size, request, facts ? &*facts : nullptr);
        // Both callables must return the same type, as `auto` is deduced from all the returns.
        // `drawn` runs inside the try, so running out of memory there ends in `failed` too.
        if (drawing) return drawn(drawing, facts);
        // Why: the reader that came closest, and what stopped it.
        return failed(refusalReason());
    } catch (const std::bad_alloc &) {
        // Within the address space the confinement leaves, an image could not be held.
        return failed("out of memory");
    }
}

// The format and size identifyGrid gives the file.
std::optional<DecodeIdentity> identify(const char *path, const char *contentType) {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    const GridFormat *format = identifyGrid(path, contentType, &columns, &rows);
    if (format == nullptr) return std::nullopt;
    const auto formats = decodeOrder();
    // The format travels as its place in decodeOrder(), counted from 0: the third one is sent as
    // 2. Both ends therefore need the same order.
    const auto place = std::find(formats.begin(), formats.end(), format) - formats.begin();
    return DecodeIdentity{static_cast<std::int32_t>(place), columns, rows};
}

// The table of what the launcher handed: the grid, and each companion name either handed
// at its place or with the error its opening gave.
std::vector<HandedFile> handedFiles(const DecodeJob &job, const std::vector<int> &companionErrors) {
    std::vector<std::string> names = namesOfDecode(job.path.c_str(), job.facts);
    // The first name is the grid itself, which has no entry among the errors. An empty table tells
    // serveDecode that the two lists do not match.
    if (names.size() != companionErrors.size() + 1) return {};
    std::vector<HandedFile> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int error = i == 0 ? 0 : companionErrors[i - 1];
        // A companion that failed to open still keeps its number. With errors {ENOENT, 0}, the
        // first companion gets -1 and the second kGridDescriptor + 2, not + 1.
        const int descriptor = error == 0 ? kGridDescriptor + static_cast<int>(i) : -1;
        files.push_back(HandedFile{std::move(names[i]), descriptor, error});
    }
    return files;
}

#ifdef GRIDS_CONFINEMENT_PROBE
const char *probeAction() { return std::getenv("GRIDS_CONFINEMENT_PROBE"); }
#endif

}  // namespace

// Returns 0 when a whole answer was sent, even one that only says why there is no drawing, 1 when
// the pipe would not take it, and 2 when the companions do not match.
int serveDecode(const DecodeJob &job, const std::vector<int> &companionErrors, pid_t launcher) {
    std::vector<HandedFile> files = handedFiles(job, companionErrors);
    if (files.empty()) {
        std::fputs("grids-decode: the companions handed are not the ones this grid has\n", stderr);
        return 2;
    }
    // Nothing else of the launcher's stays open.
    close_range(static_cast<unsigned>(kGridDescriptor) + static_cast<unsigned>(files.size()), ~0U, 0);
    // Moved only now, because the call above needs the number of files.
    const HandedFiles handed(std::move(files));
    ConfinementLimits limits = kConfinementLimits;
#ifdef GRIDS_CONFINEMENT_PROBE
    const char *action = probeAction();
    if (action != nullptr) limits = prepareProbe(action, limits);
#endif
    // Confined, the decoder can load no library.
    settleTiffLibrary(job.tiff);
    const DecoderConfinement confinement = confineDecoder(launcher, limits);
    if (!confinement.failure.empty()) {
        // Unconfined, a decoder could open any file it can name: it reads nothing.
        return sendFailure(kAnswerDescriptor, "stopped: the reading cannot be confined: " + confinement.failure) ? 0
                                                                                                                 : 1;
    }
    // Notes go out ahead of the other records, since a drawing or a failure ends the answer.
    for (const std::string &missing : confinement.missing) {
        if (!sendNote(kAnswerDescriptor, missing)) return 1;
    }
    static_assert(kMaxNotes >= 5, "a note for each part of the confinement that may be missing");
#ifdef GRIDS_CONFINEMENT_PROBE
    if (action != nullptr) return probeConfinement(action);
#endif
    // Lives until the function returns, so it spans both the identifying and the drawing.
    const HandedFiles::Use use(handed);
    if (job.identify) {
        // A grid that is not recognised is no failure here: no identity is sent, and draw goes on
        // to give the drawing or the reason.
        if (const std::optional<DecodeIdentity> identity = identify(job.path.c_str(), contentTypeOf(job))) {
            if (!sendIdentity(kAnswerDescriptor, *identity)) return 1;
        }
    }
    const bool sent = draw(
        job, nullptr,
        [](const GridDrawing &drawing, const std::optional<GridFacts> &facts) {
            // Facts that were not asked for, or that know nothing, are passed over. Otherwise they
            // must go before the drawing, and if they cannot be sent the drawing is not tried.
            return (!facts || !facts->known() || sendFacts(kAnswerDescriptor, *facts)) &&
                   sendDrawing(kAnswerDescriptor, drawing.pixels(), drawing.width(), drawing.height());
        },
        [](const std::string &reason) { return sendFailure(kAnswerDescriptor, reason); });
    return sent ? 0 : 1;
}

DecodeOutcome decodeInChild(const DecodeJob &job, const LaunchOptions &options,
                            const std::function<void()> &whileDecoding) {
    DecoderHandOver handOver;
    std::string why;
    if (!DecoderHandOver::prepare(job, handOver, why)) return DecodeOutcome::failure(why, 1);
    // Output still buffered would be copied into the child by the fork and could be written twice.
    std::fflush(nullptr);
    prepareConfinement();  // once, for both processes
    const DecodeJob handed = handOver.handed(job);
    // Taken before the fork: in the child, getpid would give the child's own id.
    const pid_t launcher = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Leaving here sends nothing, so the parent finds a pipe without an answer.
        if (!placeDescriptors(handOver.descriptors())) _exit(1);
        // Nothing of the parent's is flushed or destroyed twice.
        _exit(serveDecode(handed, handOver.companionErrors(), launcher));
    }
    if (child < 0) return DecodeOutcome::failure(std::string("cannot start the reading: ") + std::strerror(errno), 1);
    handOver.started();
    // Runs in the parent before any of the answer is read, so a child whose drawing overfills the
    // pipe waits until it returns. It must hold a callable: an empty std::function throws when
    // called.
    whileDecoding();
    return handOver.receive(child, job, options);
}

DecodeOutcome decodeHere(const DecodeJob &job, const LaunchOptions &options) {
#ifdef GRIDS_CONFINEMENT_PROBE
    if (const char *action = probeAction()) return DecodeOutcome::failure("", probeConfinement(action));
#endif
    const std::chrono::milliseconds timeout = options.timeoutOf(job);
    // Has to outlive the draw call, which is handed what it gives.
    const DeadlineRequest request(timeout, options.cancelled);
    DecodeOutcome outcome = draw(
        job, request.get(),
        [](const GridDrawing &drawing, const std::optional<GridFacts> &facts) {
            DecodeOutcome drawn;
            if (facts && facts->known()) drawn.facts = facts;
            const auto *pixels = drawing.pixels();
            const std::size_t count =
                static_cast<std::size_t>(drawing.width()) * static_cast<std::size_t>(drawing.height());
            drawn.drawn = true;
            // Copied, because the GridDrawing that owns the pixels ends with draw.
            drawn.drawing = GrayPixels{drawing.width(), drawing.height(), {pixels, pixels + count}};
            return drawn;
        },
        [](const std::string &reason) { return DecodeOutcome::failure(printable(reason), 1); });
    // A finished drawing stands even if the time ran out meanwhile. Without one, an expired
    // deadline is reported ahead of a cancellation, and only it sets timedOut.
    if (!outcome.drawn && request.expired()) {
        outcome.reason = timeLimitReason(timeout);
        outcome.timedOut = true;
    } else if (!outcome.drawn && options.cancelled && options.cancelled()) {
        outcome.reason = "cancelled";
    }
    return outcome;
}
