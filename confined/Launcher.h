// The launching side of a confined decode: the process that wants a grid drawn (grid2png,
// Dolphin's thumbnail plug-in, the Python module, an index worker) and never parses it. It
// opens the grid and its companions itself, hands the descriptors to a decoder process,
// holds the decoder to a deadline, and checks its answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "confined/DecodeChannel.h"

// Where a decoder finds what its launcher hands it, and where it answers.
constexpr int kAnswerDescriptor = 1;  // the answer's pipe (standard output)
constexpr int kErrorDescriptor = 2;   // its one line's pipe (standard error), never the host's
constexpr int kGridDescriptor = 3;    // the grid, then one a companion name in namesOfDecode's order

// Asked while an answer is awaited, every few tens of milliseconds that the decoder stays
// quiet: true gives the decode up (the decoder is killed; the outcome's reason is
// "cancelled"). Empty: never given up.
using Cancellation = std::function<bool()>;

// How long a decode may take by the wall clock, unless its caller says otherwise: a
// thumbnail is waited for by a desktop's queue, a preview by a user.
constexpr std::chrono::milliseconds kThumbnailTimeout{5000};
constexpr std::chrono::milliseconds kPreviewTimeout{30000};
constexpr std::chrono::milliseconds defaultTimeout(std::int32_t size) {
    return size > 0 ? kThumbnailTimeout : kPreviewTimeout;
}

struct LaunchOptions {
    std::chrono::milliseconds timeout{0};  // 0: defaultTimeout(the job's size)
    Cancellation cancelled;

    std::chrono::milliseconds timeoutOf(const DecodeJob &job) const {
        return timeout.count() > 0 ? timeout : defaultTimeout(job.size);
    }
};

// Why a decode that ran out of time has no drawing.
std::string timeLimitReason(std::chrono::milliseconds timeout);

// Everything a decoder is handed, made ready by its launcher: an empty standard input, the
// write ends of the two pipes, the grid and each companion that opened (openFilesOfDecode),
// and the errors of those that did not; the launcher keeps the pipes' read ends.
class DecoderHandOver {
public:
    // Opens the files of a decode of `job` and makes the pipes. False, with `why` (one
    // line: "cannot open: No such file or directory"), when the grid itself does not open
    // or a pipe cannot be made.
    static bool prepare(const DecodeJob &job, DecoderHandOver &handOver, std::string &why);
    DecoderHandOver() = default;
    ~DecoderHandOver();
    DecoderHandOver(const DecoderHandOver &) = delete;
    DecoderHandOver &operator=(const DecoderHandOver &) = delete;

    // `job` as the decoder is to be told it: whether the grid begins as a TIFF does (its first
    // 16 bytes, looked at as a file manager types a file), so that the decoder loads libtiff
    // before it is confined.
    DecodeJob handed(const DecodeJob &job) const;
    // For each descriptor the decoder has, in its order from 0, the one here it is made
    // from (-1: none there).
    std::vector<int> descriptors() const;
    // The companion names' errors, in namesOfDecode's order (0: handed at its place).
    std::vector<int> companionErrors() const { return {errors_.begin() + (errors_.empty() ? 0 : 1), errors_.end()}; }
    // Once the decoder `child` holds its descriptors: closes this process's copies of them.
    void started();
    // Receives the answer of `child` for `job` (receiveAnswer), closing everything.
    DecodeOutcome receive(pid_t child, const DecodeJob &job, const LaunchOptions &options);

private:
    int empty_ = -1;  // /dev/null
    int answer_[2] = {-1, -1};
    int error_[2] = {-1, -1};
    std::vector<int> files_;
    std::vector<int> errors_;
    std::uint64_t gridBytes_ = 0;  // the grid file's size when it was opened
};

// Reads the decoder `child`'s answer for `job` from the pipe `answer`, and relays at most one
// line of its standard error from `error`, until the answer ends, the caller gives it up or
// the time is over; then kills and reaps the child whatever it did. Closes both pipes.
// `room`: where the pixels are to be received (roomForDrawing), when it was made beforehand.
DecodeOutcome receiveAnswer(pid_t child, int answer, int error, const DecodeJob &job, const LaunchOptions &options,
                            std::vector<std::uint8_t> room = {});

// Runs the decoder program `helper` (grids-decode) on `job`, confined by itself, and
// receives its answer.
DecodeOutcome decodeWithHelper(const std::string &helper, const DecodeJob &job, const LaunchOptions &options = {});

// Sets descriptor k of this process to `sources[k]` (closed where it is -1), and closes every
// other: what a decoder started by fork does first.
bool placeDescriptors(const std::vector<int> &sources);
