#include "confined/DecodeChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "grids/ReadRaster.h"

extern char **environ;

namespace {

// The answer's head; the pixels (width * height bytes, rows top first) or the reason's
// text follow it. Both ends are the same machine, so the fields travel in its own order.
struct AnswerHead {
    char magic[4];
    std::int32_t width;  // 0 with height 0: a failure, with a reason
    std::int32_t height;
    std::uint32_t reasonLength;
};
constexpr char kMagic[4] = {'G', 'R', 'D', '1'};
constexpr std::uint32_t kMaxReasonLength = 512;

bool writeAll(int descriptor, const void *data, std::size_t length) {
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    while (length > 0) {
        const ssize_t wrote = write(descriptor, bytes, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// The asking side's end of the pipe. A caller who may give the decode up is asked whenever
// the pipe stays quiet for a while.
class Pipe {
public:
    Pipe(int descriptor, const Cancellation &cancelled) : descriptor_(descriptor), cancelled_(cancelled) {}

    // Reads up to `length` bytes; fewer only at the end of the pipe, or when given up.
    std::size_t read(void *data, std::size_t length) {
        auto *bytes = static_cast<std::uint8_t *>(data);
        std::size_t done = 0;
        while (done < length && awaitData()) {
            const ssize_t got = ::read(descriptor_, bytes + done, length - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }
    bool gaveUp() const { return gaveUp_; }

private:
    // False once the caller gives the decode up.
    bool awaitData() {
        if (!cancelled_) return true;
        pollfd ready{descriptor_, POLLIN, 0};
        for (;;) {
            // Data, the end or an error: the read says which.
            const int found = poll(&ready, 1, kAskEveryMilliseconds);
            if (found > 0 || (found < 0 && errno != EINTR)) return true;
            if (cancelled_()) {
                gaveUp_ = true;
                return false;
            }
        }
    }

    static constexpr int kAskEveryMilliseconds = 20;
    int descriptor_;
    const Cancellation &cancelled_;
    bool gaveUp_ = false;
};

bool fitsJob(std::int32_t width, std::int32_t height, const DecodeJob &job) {
    if (job.size > 0) return width >= 1 && height >= 1 && width <= job.size && height <= job.size;
    return isReadRasterSize(width, height);
}

enum class Answer { none, malformed, given, cancelled };

// Reads the answer to the pipe's end into `outcome`.
Answer readAnswerOf(Pipe &pipe, const DecodeJob &job, DecodeOutcome &outcome) {
    AnswerHead head{};
    const std::size_t got = pipe.read(&head, sizeof head);
    if (got == 0) return Answer::none;
    if (got != sizeof head || std::memcmp(head.magic, kMagic, 4) != 0) return Answer::malformed;
    if (head.width == 0 && head.height == 0) {
        if (head.reasonLength == 0 || head.reasonLength > kMaxReasonLength) return Answer::malformed;
        std::string reason(head.reasonLength, '\0');
        if (pipe.read(reason.data(), reason.size()) != reason.size()) return Answer::malformed;
        // One line of text: nothing that could move a terminal's cursor.
        for (char &c : reason) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        outcome.reason = std::move(reason);
    } else {
        if (head.reasonLength != 0 || !fitsJob(head.width, head.height, job)) return Answer::malformed;
        GrayPixels &drawing = outcome.drawing;
        drawing.width = head.width;
        drawing.height = head.height;
        drawing.pixels.resize(static_cast<std::size_t>(head.width) * static_cast<std::size_t>(head.height));
        if (pipe.read(drawing.pixels.data(), drawing.pixels.size()) != drawing.pixels.size()) {
            return Answer::malformed;
        }
        outcome.drawn = true;
    }
    std::uint8_t more;
    return pipe.read(&more, 1) == 0 ? Answer::given : Answer::malformed;
}

Answer readAnswer(Pipe &pipe, const DecodeJob &job, DecodeOutcome &outcome) {
    const Answer answer = readAnswerOf(pipe, job, outcome);
    if (!pipe.gaveUp()) return answer;
    outcome = DecodeOutcome{};
    return Answer::cancelled;
}

}  // namespace

bool sendDrawing(int descriptor, const std::uint8_t *pixels, std::int32_t width, std::int32_t height) {
    AnswerHead head{};
    std::memcpy(head.magic, kMagic, 4);
    head.width = width;
    head.height = height;
    return writeAll(descriptor, &head, sizeof head) &&
           writeAll(descriptor, pixels, static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
}

bool sendFailure(int descriptor, std::string_view reason) {
    reason = reason.substr(0, kMaxReasonLength);
    AnswerHead head{};
    std::memcpy(head.magic, kMagic, 4);
    head.reasonLength = static_cast<std::uint32_t>(reason.size());
    return writeAll(descriptor, &head, sizeof head) && writeAll(descriptor, reason.data(), reason.size());
}

DecodeOutcome receiveAnswer(pid_t child, int descriptor, const DecodeJob &job, const Cancellation &cancelled) {
    DecodeOutcome outcome;
    Pipe pipe(descriptor, cancelled);
    const Answer answer = readAnswer(pipe, job, outcome);
    close(descriptor);
    // A decoder that ends closes the pipe as it exits, with its status already set: a
    // signal now changes nothing for it, and ends one that closed the pipe and went on.
    kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return DecodeOutcome::failure(
                std::string("stopped: the reading could not be waited for (") + std::strerror(errno) + ")", 1);
        }
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (answer == Answer::cancelled) return DecodeOutcome::failure("cancelled", code);
    if (WIFEXITED(status) && code == 0 && answer == Answer::given) {
        outcome.status = 0;
        return outcome;
    }
    // Status 1 without an answer: the decoder said why on standard error itself.
    if (WIFEXITED(status) && code == 1 && answer != Answer::given) return DecodeOutcome::failure("", 1);
    if (answer == Answer::malformed || (WIFEXITED(status) && code == 0)) {
        return DecodeOutcome::failure("stopped: the reading sent a malformed answer", code);
    }
    if (WIFEXITED(status))
        return DecodeOutcome::failure("stopped: the reading ended with status " + std::to_string(code), code);
    const int signal = WTERMSIG(status);
    return DecodeOutcome::failure(
        "stopped: the reading was ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")", code);
}

DecodeOutcome decodeWithHelper(const std::string &helper, const DecodeJob &job, const Cancellation &cancelled) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) {
        return DecodeOutcome::failure(std::string("cannot make a pipe: ") + std::strerror(errno), 1);
    }
    std::vector<std::string> arguments = {helper, "--size", std::to_string(job.size)};
    if (!job.contentType.empty()) {
        arguments.push_back("--content-type");
        arguments.push_back(job.contentType);
    }
    arguments.push_back("--");
    arguments.push_back(job.path);
    std::vector<char *> argv;
    for (std::string &argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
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
    close(channel[1]);
    if (spawned != 0) {
        close(channel[0]);
        return DecodeOutcome::failure("cannot run " + helper + ": " + std::strerror(spawned), 1);
    }
    return receiveAnswer(child, channel[0], job, cancelled);
}
