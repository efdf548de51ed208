// The pipe between a confined decoder and the process that started it (the launcher). The
// decoder writes records on its standard output and ends; the launcher, which never parses
// the grid, believes nothing of them that it has not checked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drawing/Thumbnail.h"
#include "grids/georef/GridFacts.h"

// What the decoder is asked to do.
struct DecodeJob {
    std::string path;         // a file path, not a URI
    std::string contentType;  // empty: from the path's extension
    std::int32_t size = 0;    // 0: the preview; else a thumbnail that fits size x size
    bool identify = false;    // also name the grid's format and size, as the probes do
    bool facts = false;       // also tell what the grid says of itself (GridFacts), from its
                              // companions that place it too
    bool tiff = false;        // the grid begins as a TIFF: the decoder loads libtiff before it
                              // is confined (set by the launcher, from the file it opened)
};

// A grid's format and size, as the probes found them.
struct DecodeIdentity {
    std::int32_t format = 0;  // its place in decodeOrder()
    std::int32_t columns = 0;
    std::int32_t rows = 0;
};

// What the launcher learns.
struct DecodeOutcome {
    bool drawn = false;
    GrayPixels drawing;  // when drawn
    // When not drawn: why, as one line that follows "PROGRAM: PATH: ", made printable.
    std::string reason;
    int status = 0;                          // the decoder's exit status, or 128 + the signal that ended it
    bool timedOut = false;                   // given up when its time was over: a fact of the moment, not of the file
    std::optional<DecodeIdentity> identity;  // when asked for and the grid was recognised
    std::optional<GridFacts> facts;          // when asked for and the grid was drawn
    std::vector<std::string> notes;          // what confinement the system could not apply

    static DecodeOutcome failure(std::string why, int exitStatus) {
        DecodeOutcome outcome;
        outcome.reason = std::move(why);
        outcome.status = exitStatus;
        return outcome;
    }
};

// The most notes a decoder sends.
constexpr int kMaxNotes = 8;

// The decoder's records, written to `descriptor`: any notes, the identity when asked for,
// the facts when asked for and drawn, then either the drawing or why there is none, which
// ends the answer. False when the pipe
// would not take them.
bool sendNote(int descriptor, std::string_view note);
bool sendIdentity(int descriptor, const DecodeIdentity &identity);
bool sendFacts(int descriptor, const GridFacts &facts);
bool sendDrawing(int descriptor, const std::uint8_t *pixels, std::int32_t width, std::int32_t height);
bool sendFailure(int descriptor, std::string_view reason);

// Reads exactly `length` bytes into `data`; false at the end of the pipe, or when the
// launcher gives the decode up.
using ReadExactly = std::function<bool(void *data, std::size_t length)>;

// The pixels of the largest preview (a 3601 x 3601 SRTM tile's), and of the largest of
// any other grid (2500 x 2500).
constexpr std::size_t kLargestPreview = std::size_t{3601} * 3601;
constexpr std::size_t kLargestSampledPreview = std::size_t{2500} * 2500;
// Makes `pixels` `count` bytes (zeros) with room for `capacity` (at least `count`), in large
// pages where it is large: a preview's megabytes are thousands of page faults in small ones.
void roomForDrawing(std::vector<std::uint8_t> &pixels, std::size_t count, std::size_t capacity = 0);

// How an answer read with readAnswer ended.
enum class Answer {
    none,       // nothing came
    malformed,  // something came that the decoder never sends
    given,      // a whole answer, and nothing after it
};

// Reads the decoder's answer for `job` through `read` into `outcome`. A drawing counts only
// with a size the job can give (a thumbnail within its size, a preview within readRaster's
// limits) and exactly its bytes; an identity only when asked for, once, before the drawing;
// facts only when asked for, once, before the drawing, with finite numbers, a transform that
// places something and texts of printable characters within their limits; notes and
// reasons only as short lines, which are made printable.
Answer readAnswer(const ReadExactly &read, const DecodeJob &job, DecodeOutcome &outcome);
