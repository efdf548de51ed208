// The pipe between a confined decoder and the process that asked for the drawing. The
// decoder writes one answer on its standard output and ends; the asking side, which never
// parses the grid, believes nothing of it that it has not checked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "drawing/Thumbnail.h"

// What the decoder is asked to draw.
struct DecodeJob {
    std::string path;         // a file path, not a URI
    std::string contentType;  // empty: from the path's extension
    std::int32_t size = 0;    // 0: the preview; else a thumbnail that fits size x size
};

// What the asking side learns.
struct DecodeOutcome {
    bool drawn = false;
    GrayPixels drawing;  // when drawn
    // When not drawn: why, as one line that follows "PROGRAM: PATH: "; empty when the
    // decoder said it on standard error itself (the line that ends a confined run).
    std::string reason;
    int status = 0;  // the decoder's exit status, or 128 + the signal that ended it

    static DecodeOutcome failure(std::string why, int exitStatus) {
        return DecodeOutcome{false, {}, std::move(why), exitStatus};
    }
};

// The answers, written to `descriptor`. False when the pipe would not take them.
bool sendDrawing(int descriptor, const std::uint8_t *pixels, std::int32_t width, std::int32_t height);
bool sendFailure(int descriptor, std::string_view reason);

// Asked while an answer is awaited, every few tens of milliseconds that the pipe stays
// quiet: true gives the decode up (the decoder is killed, the outcome's reason is
// "cancelled"). Empty: the answer is awaited to its end.
using Cancellation = std::function<bool()>;

// Reads the answer of decoder `child` from `descriptor` (to its end), then waits for the
// child. A drawing counts only with a size the job can give (a thumbnail within its size,
// a preview within readRaster's limits), exactly its bytes and nothing after them, and a
// decoder that then ends with status 0; a child that dies, is ended by a signal or sends
// anything else is a failure. Closes `descriptor`; the child is always reaped.
DecodeOutcome receiveAnswer(pid_t child, int descriptor, const DecodeJob &job, const Cancellation &cancelled = {});

// Runs the decoder program `helper` (grids-decode) on `job`, confined by itself, and
// receives its answer. The helper's standard input is empty, its standard error the
// caller's.
DecodeOutcome decodeWithHelper(const std::string &helper, const DecodeJob &job, const Cancellation &cancelled = {});
