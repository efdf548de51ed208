// grid2png's confinement. A thumbnailer reads files that came from anywhere, the moment a
// folder is opened; once its command line is read, and before the first byte of the input
// is parsed, grid2png gives up everything a decode never needs, so that a fault in a reader
// cannot be turned against the user's files or machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ConfinementLimits {
    // Bytes of address space: generous for the largest image (2500 x 2500 and its
    // buffers, the SRTM 3601 x 3601 tile read whole) and the stream's buffer.
    std::uint64_t addressSpace;
    // Seconds of processor time: several times what a multi-gigabyte text grid takes.
    std::uint64_t cpuSeconds;
};
constexpr ConfinementLimits kConfinementLimits{std::uint64_t{1} << 30, 300};

// Confines the process to reading the grid at `input` and writing the PNG at `output`:
// - the file system (Landlock, at the highest ABI the kernel offers): files may be read in
//   the input's folder (and in the folder of the file it links to), and created, written,
//   truncated and renamed in the output's folder; nothing else, no network either;
// - system calls (seccomp): no program started, no process created, no socket, no tracing,
//   no change of identity, no namespaces or mounts; such a call ends the process with one
//   line on standard error and exit status 1;
// - resources: address space and processor time (past the latter, one line and exit 1).
// Each is applied where the system offers it. Returns what could not be applied, one line
// each (empty when everything was).
std::vector<std::string> confine(const std::string &input, const std::string &output,
                                 const ConfinementLimits &limits = kConfinementLimits);
