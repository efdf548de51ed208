// The decoding side of a confined drawing: the process that parses the grid, from the
// descriptors its launcher handed it. grid2png runs it as a child of its own; grids-decode,
// which the desktops' plug-ins and Python start, is nothing else.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

#include "confined/Launcher.h"

// Runs in the decoder process, whose descriptors its launcher `launcher` placed (standard
// output the answer's pipe, standard error the pipe of its one line, the grid and the
// companions from kGridDescriptor on; `companionErrors` the error of each companion name,
// 0 where it is handed): confines the process, which then opens nothing, and sends the
// answer: the identity when asked for, then the drawing or why there is none. Returns the
// process's exit status: 0 when an answer was sent.
int serveDecode(const DecodeJob &job, const std::vector<int> &companionErrors, pid_t launcher);

// Draws `job` in a child process that runs serveDecode, and receives its answer. Once the
// child runs, `whileDecoding` is called in this process (grid2png confines itself there).
DecodeOutcome decodeInChild(const DecodeJob &job, const LaunchOptions &options,
                            const std::function<void()> &whileDecoding);

// Draws `job` in this process, unconfined (for debugging, under a debugger or a tracer),
// given up once `options` say so.
DecodeOutcome decodeHere(const DecodeJob &job, const LaunchOptions &options);
