// What a decoder is given besides its file, and the one line it may leave.
#pragma once

#include <cstdint>
#include <optional>

#include "grids/decode/Sampling.h"
#include "grids/georef/GridFacts.h"
#include "platform/Request.h"

struct DecodeRequest {
    // The host's preview and thumbnail requests; either may be null, and either may be
    // cancelled while the decode runs.
    RequestRef preview = nullptr;
    RequestRef thumbnail = nullptr;
    // The longest side the image may have: MAX_GRID_SIZE, or less for a thumbnail, which
    // is then sampled at a coarser step.
    double maxSide = MAX_GRID_SIZE;
    // The file's content type, as the dispatch was given it (null: none given).
    const char *contentType = nullptr;
    // Where a decoder notes what it finds of the grid beside its image (null: not asked).
    GridFacts *facts = nullptr;

    // isCancelled of the two requests; once it has said yes, it says so again without asking.
    bool cancelled() const;
    // Whether a poll of this request found it cancelled: the dispatch then offers the file
    // to no further reader, and nothing asks the host again.
    bool wasCancelled() const { return seenCancelled; }
    // The sampling frame of a grid under this request's limit.
    std::optional<SamplingFrame> frame(std::int32_t columns, std::int32_t rows) const {
        return SamplingFrame::of(columns, rows, maxSide);
    }

    // Notes the smallest and largest kept values with data; a minimum above the maximum
    // (the start values of a search that found none) notes that no kept cell has data.
    void noteValueRange(double minimum, double maximum) const {
        if (facts == nullptr) return;
        if (minimum <= maximum)
            facts->valueRange = CellValueRange{minimum, maximum};
        else
            facts->valueRange.reset();
    }

    // What the polls found; one decode, on one thread, polls a request.
    mutable bool seenCancelled = false;
};

// True when either request (each may be null) was cancelled; the preview is asked first.
bool isCancelled(RequestRef previewRequest, RequestRef thumbnailRequest);

// Called with `context` at every poll of isCancelled on this thread, before the requests
// are asked, until it is set again (null: nothing is called). Lets a test act at a known
// point of a decode: cancel from another thread, shorten the file.
using CancellationPollHook = void (*)(void *context);
void setCancellationPollHook(CancellationPollHook hook, void *context);

// The line a decoder leaves on standard error ("ASCII Grid 12 \n") when an output index
// would leave its buffer, just before it gives up. Standard output belongs to the host.
void printIndexDiagnostic(const char *reader, long index);
