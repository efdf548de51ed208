// The decoding side of a confined drawing: the process that parses the grid. grid2png runs
// it as a child of its own; grids-decode, which the desktops' plug-ins start, is nothing
// else.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "confined/DecodeChannel.h"

// The files a decode of `path` may open: the file itself and every companion header its
// readers look for.
std::vector<std::string> filesOfDecode(const std::string &path);

// Runs in the decoder process, whose standard output is the pipe to the asking side: makes
// standard input empty and closes every other descriptor, confines the process to reading
// filesOfDecode(job.path), draws the grid and sends the answer. With `verbose`, says on
// standard error what confinement the system could not apply, each line begun with
// `program`. Returns the process's exit status: 0 when an answer was sent.
int serveDecode(const std::string &program, const DecodeJob &job, bool verbose);

// Draws `job` in a child process that runs serveDecode, and receives its answer. Once the
// child runs, `whileDecoding` is called in this process (grid2png confines itself there).
DecodeOutcome decodeInChild(const std::string &program, const DecodeJob &job, bool verbose,
                            const std::function<void()> &whileDecoding);

// Draws `job` in this process, unconfined: for debugging, under a debugger or a tracer.
DecodeOutcome decodeHere(const DecodeJob &job);
