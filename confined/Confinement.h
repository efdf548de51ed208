// The confinement of the processes that draw a grid. A thumbnailer reads files that came
// from anywhere, the moment a folder is opened; a fault in a reader must not be turned
// against the user's files or machine. So the grid is parsed in a process of its own (the
// decoder), which can read exactly the files its readers open and nothing else, write
// nothing, and make only the system calls a decode needs; the process that writes the PNG
// (the writer) never parses the grid and may write only in the output's folder.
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

// Asks the kernel once what seccomp offers, and names the system calls for the line that
// ends a run: called before a process splits into a decoder and a writer, so that neither
// asks again.
void prepareConfinement();

// Confines the decoder of `input`:
// - the file system (Landlock, at the highest ABI the kernel offers): the files in
//   `readable` (resolved now, so a link's target is what may be read) may be read, nothing
//   else may be read, written, created or removed; no TCP, no signal or abstract socket
//   outside the process;
// - system calls (seccomp): only those a decode, the allocator and handing its answer on
//   need; any other call ends the process with one line on standard error and exit 1;
// - resources: address space and processor time (past the latter, one line and exit 1).
// `program` and `input` begin the line that ends a confined run. Each part is applied where
// the system offers it. Returns what could not be applied, one line each (empty when
// everything was).
std::vector<std::string> confineDecoder(const std::string &program, const std::string &input,
                                        const std::vector<std::string> &readable,
                                        const ConfinementLimits &limits = kConfinementLimits);

// Confines the writer of a PNG: files may be created, written, truncated and renamed in
// `folder` (none with an empty `folder`: the PNG goes down a stream already open) and
// nothing else; no program, process, socket, tracing,
// change of identity, namespace or mount; the same resource limits. Returns what could
// not be applied, as confineDecoder does.
std::vector<std::string> confineWriter(const std::string &program, const std::string &input, const std::string &folder,
                                       const ConfinementLimits &limits = kConfinementLimits);
