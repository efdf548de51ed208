#include "confined/Launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "grids/base/Printable.h"
#include "grids/formats/GeoTIFFDirectory.h"
#include "grids/input/FileStatus.h"
#include "grids/input/Files.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// How much of a decoder's standard error is looked at: its one line, and a little more.
constexpr std::size_t kMaxErrorBytes = 4096;
constexpr std::size_t kMaxLineLength = 512;

// Both pipes of a running decoder, read together until the answer ends: the answer as
// readAnswer asks for it, its standard error as it comes (the first bytes kept, the rest
// drained so that the decoder never blocks on it).
class Pipes {
public:
    Pipes(int answer, int error, const LaunchOptions &options, std::chrono::milliseconds timeout)
        : answer_(answer), error_(error), options_(options), deadline_(Clock::now() + timeout) {}

    bool read(void *data, std::size_t length) {
        auto *bytes = static_cast<std::uint8_t *>(data);
        while (length > 0) {
            if (!awaitAnswer()) return false;
            const ssize_t got = ::read(answer_, bytes, length);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            bytes += got;
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

    // What came on standard error once the decoder is gone: read to the pipe's end.
    std::string errors() {
        fcntl(error_, F_SETFL, fcntl(error_, F_GETFL) | O_NONBLOCK);
        while (drainError()) {
        }
        return std::move(errors_);
    }

    bool timedOut() const { return timedOut_; }
    bool gaveUp() const { return gaveUp_; }

private:
    // True once the answer's pipe can be read (data, its end, or an error, which the read
    // then says); false once the time is over or the caller gives the decode up.
    bool awaitAnswer() {
        for (;;) {
            pollfd ready[2] = {{answer_, POLLIN, 0}, {error_, POLLIN, 0}};
            const nfds_t count = error_ >= 0 ? 2 : 1;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
            if (left.count() <= 0) {
                timedOut_ = true;
                return false;
            }
            const auto wait = options_.cancelled ? std::min(left, kAskEvery) : left;
            const int found = poll(ready, count, static_cast<int>(std::min<long long>(wait.count(), 1 << 30)));
            if (found < 0 && errno != EINTR) return true;
            if (found > 0 && ready[1].revents != 0 && !drainError()) error_ = -1;
            if (found > 0 && ready[0].revents != 0) return true;
            if (options_.cancelled && options_.cancelled()) {
                gaveUp_ = true;
                return false;
            }
        }
    }

    // Reads what the error pipe holds: kept up to its bound, passed over after. False at
    // its end.
    bool drainError() {
        char buffer[4096];
        const ssize_t got = ::read(error_, buffer, sizeof buffer);
        if (got <= 0) return got < 0 && errno == EINTR;
        const std::size_t keep = std::min(static_cast<std::size_t>(got), kMaxErrorBytes - errors_.size());
        errors_.append(buffer, keep);
        return true;
    }

    static constexpr std::chrono::milliseconds kAskEvery{20};
    int answer_;
    int error_;
    const LaunchOptions &options_;
    Clock::time_point deadline_;
    std::string errors_;
    bool timedOut_ = false;
    bool gaveUp_ = false;
};

// The first line of `errors`, bounded and printable.
std::string firstLine(const std::string &errors) {
    return printable(std::string_view(errors).substr(0, std::min(errors.find('\n'), kMaxLineLength)));
}

// The outcome of a decoder that ended with `status` after `answer`.
DecodeOutcome outcomeOf(DecodeOutcome outcome, Answer answer, int status, const Pipes &pipes, const std::string &errors,
                        std::chrono::milliseconds timeout) {
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (pipes.gaveUp()) return DecodeOutcome::failure("cancelled", code);
    if (pipes.timedOut()) {
        DecodeOutcome late = DecodeOutcome::failure(timeLimitReason(timeout), code);
        late.timedOut = true;
        return late;
    }
    if (WIFEXITED(status) && code == 0 && answer == Answer::given) {
        outcome.status = 0;
        return outcome;
    }
    // A decoder that ended without an answer said why on its standard error, if at all.
    if (WIFEXITED(status) && answer == Answer::none && !errors.empty()) {
        return DecodeOutcome::failure(firstLine(errors), code);
    }
    if (answer == Answer::malformed || (WIFEXITED(status) && code == 0)) {
        return DecodeOutcome::failure("stopped: the reading sent a malformed answer", code);
    }
    if (WIFEXITED(status))
        return DecodeOutcome::failure("stopped: the reading ended with status " + std::to_string(code), code);
    const int signal = WTERMSIG(status);
    if (signal == SIGSYS) {
        return DecodeOutcome::failure("stopped: the reading made a system call that a decode never makes", code);
    }
    return DecodeOutcome::failure(
        "stopped: the reading was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")", code);
}

// `descriptor` moved to a number at least `lowest`, so that placing the descriptors of a
// decoder in order never overwrites one still to be placed.
int above(int descriptor, int lowest) {
    return descriptor < 0 || descriptor >= lowest ? descriptor : fcntl(descriptor, F_DUPFD_CLOEXEC, lowest);
}

}  // namespace

std::string timeLimitReason(std::chrono::milliseconds timeout) {
    const long long count = timeout.count();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, count % 1000 == 0 ? "%.0f" : "%.3g", static_cast<double>(count) / 1000.0);
    return std::string("stopped: the reading took longer than its time limit of ") + seconds + " s";
}

bool DecoderHandOver::prepare(const DecodeJob &job, DecoderHandOver &handOver, std::string &why) {
    const std::string &path = job.path;
    handOver.empty_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (handOver.empty_ < 0) {
        why = std::string("cannot open /dev/null: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(handOver.answer_, O_CLOEXEC) != 0 || pipe2(handOver.error_, O_CLOEXEC) != 0) {
        why = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    // A preview crosses the pipe in a few large writes instead of many small ones.
    fcntl(handOver.answer_[1], F_SETPIPE_SZ, 1 << 20);
    for (HandedFile &file : openFilesOfDecode(path.c_str(), job.facts)) {
        handOver.files_.push_back(file.descriptor);
        handOver.errors_.push_back(file.error);
    }
    if (handOver.files_.front() < 0) {
        why = std::string("cannot open: ") + whyNotOpened(handOver.errors_.front());
        return false;
    }
    struct stat status;
    if (statusOf(handOver.files_.front(), status) == 0)
        handOver.gridBytes_ = static_cast<std::uint64_t>(status.st_size);
    return true;
}

DecoderHandOver::~DecoderHandOver() {
    started();
    for (const int descriptor : {answer_[0], error_[0]}) {
        if (descriptor >= 0) close(descriptor);
    }
}

DecodeJob DecoderHandOver::handed(const DecodeJob &job) const {
    DecodeJob told = job;
    const int copy = files_.empty() || files_.front() < 0 ? -1 : fcntl(files_.front(), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) {
        Stream grid = Stream::adopt(copy);
        told.tiff = readTIFFHeader(grid).has_value();
    }
    return told;
}

std::vector<int> DecoderHandOver::descriptors() const {
    std::vector<int> sources = {empty_, answer_[1], error_[1]};
    sources.insert(sources.end(), files_.begin(), files_.end());
    return sources;
}

void DecoderHandOver::started() {
    for (int *descriptor : {&empty_, &answer_[1], &error_[1]}) {
        if (*descriptor >= 0) close(*descriptor);
        *descriptor = -1;
    }
    for (int &descriptor : files_) {
        if (descriptor >= 0) close(descriptor);
        descriptor = -1;
    }
}

DecodeOutcome DecoderHandOver::receive(pid_t child, const DecodeJob &job, const LaunchOptions &options) {
    started();
    // A preview's pixels come in megabytes: room for the largest is set aside, and the pages
    // of as many as the grid may have are faulted in while the decoder reads, not after it
    // has drawn. Up to 2500 x 2500 of them, and no more than the file has bytes (a grid of
    // one byte a cell); a guess only: a compressed grid's pixels may be more, an SRTM tile's
    // are, and the rest are faulted in as they come.
    std::vector<std::uint8_t> room;
    if (job.size == 0) {
        roomForDrawing(room, std::min<std::uint64_t>(gridBytes_, kLargestSampledPreview), kLargestPreview);
    }
    return receiveAnswer(child, std::exchange(answer_[0], -1), std::exchange(error_[0], -1), job, options,
                         std::move(room));
}

DecodeOutcome receiveAnswer(pid_t child, int answer, int error, const DecodeJob &job, const LaunchOptions &options,
                            std::vector<std::uint8_t> room) {
    DecodeOutcome outcome;
    outcome.drawing.pixels = std::move(room);
    const std::chrono::milliseconds timeout = options.timeoutOf(job);
    Pipes pipes(answer, error, options, timeout);
    const Answer given =
        readAnswer([&](void *data, std::size_t length) { return pipes.read(data, length); }, job, outcome);
    close(answer);
    // A decoder that ends closes the pipe as it exits, with its status already set: a
    // signal now changes nothing for it, and ends one that closed the pipe and went on, or
    // ran out of time.
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            close(error);
            return DecodeOutcome::failure(
                std::string("stopped: the reading could not be waited for (") + std::strerror(errno) + ")", 1);
        }
    }
    const std::string errors = pipes.errors();
    close(error);
    if (!outcome.drawn) outcome.drawing = GrayPixels{};
    return outcomeOf(std::move(outcome), given, status, pipes, errors, timeout);
}

bool placeDescriptors(const std::vector<int> &sources) {
    const int count = static_cast<int>(sources.size());
    std::vector<int> moved;
    for (const int source : sources) moved.push_back(above(source, count));
    for (int k = 0; k < count; ++k) {
        if (moved[static_cast<std::size_t>(k)] >= 0 && dup2(moved[static_cast<std::size_t>(k)], k) < 0) return false;
    }
    for (int k = 0; k < count; ++k) {
        if (moved[static_cast<std::size_t>(k)] < 0) close(k);
    }
    return close_range(static_cast<unsigned>(count), ~0U, 0) == 0;
}

DecodeOutcome decodeWithHelper(const std::string &helper, const DecodeJob &job, const LaunchOptions &options) {
    DecoderHandOver handOver;
    std::string why;
    if (!DecoderHandOver::prepare(job, handOver, why)) return DecodeOutcome::failure(why, 1);
    std::string companions;
    for (const int companion : handOver.companionErrors()) {
        companions += (companions.empty() ? "" : ",") + std::to_string(companion);
    }
    std::vector<std::string> arguments = {
        helper, "--size", std::to_string(job.size), "--launcher", std::to_string(getpid()), "--companions", companions};
    if (!job.contentType.empty()) {
        arguments.push_back("--content-type");
        arguments.push_back(job.contentType);
    }
    if (job.identify) arguments.push_back("--identify");
    if (job.facts) arguments.push_back("--facts");
    const DecodeJob told = handOver.handed(job);
    if (told.tiff) arguments.push_back("--tiff");
    arguments.push_back("--");
    arguments.push_back(job.path);
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Every descriptor in its place, from sources above the places (closed after the spawn).
    const std::vector<int> sources = handOver.descriptors();
    const int count = static_cast<int>(sources.size());
    std::vector<int> raised;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int k = 0; k < count; ++k) {
        const int source = sources[static_cast<std::size_t>(k)];
        if (source < 0) continue;
        const int moved = above(source, count);
        if (moved != source) raised.push_back(moved);
        posix_spawn_file_actions_adddup2(&actions, moved, k);
    }
    // The helper starts with the default signal dispositions and nothing blocked, whatever
    // the host (a thumbnail worker) set for itself.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, helper.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int descriptor : raised) close(descriptor);
    if (spawned != 0) return DecodeOutcome::failure("cannot run " + helper + ": " + std::strerror(spawned), 1);
    return handOver.receive(child, job, options);
}
