// The confinement of the processes that draw a grid. A thumbnailer reads files that came
// from anywhere, the moment a folder is opened; a fault in a reader must not be turned
// against the user's files or machine. So the grid is parsed in a process of its own (the
// decoder), which opens nothing: it reads the descriptors its launcher handed it, writes
// only its answer and one line, makes only the system calls a decode needs, and dies with
// its launcher. grid2png's writer of the PNG never parses the grid and may write only in
// the output's folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ConfinementLimits {
    // Bytes of address space: generous for the largest image (2500 x 2500 and its
    // buffers, the SRTM 3601 x 3601 tile read whole) and the stream's buffer.
    std::uint64_t addressSpace;
    // Seconds of processor time: several times what a multi-gigabyte text grid takes. The
    // launcher's wall-clock limit is what a thumbnail meets; this one also ends a decoder
    // whose launcher does not wait.
    std::uint64_t cpuSeconds;
};
constexpr ConfinementLimits kConfinementLimits{std::uint64_t{1} << 30, 300};

// Asks the kernel once what seccomp offers: called before a process splits into a decoder
// and a writer, so that neither asks again.
void prepareConfinement();

// How far a decoder could be confined.
struct DecoderConfinement {
    // Why the decoder could not be confined at all, so that it must not read: empty when it
    // is. Without its system call filter it could open any file it can name.
    std::string failure;
    // What else the system did not allow, one line each: the decoder is confined without it.
    std::vector<std::string> missing;
};

// Confines this process, a decoder started by `launcher` (0: whoever started it), before it
// reads a byte of the grid:
// - it dies with its launcher (SIGKILL when the thread that started it ends; a launcher
//   already gone ends it here);
// - it keeps no capability, and can gain none (no new privileges);
// - system calls (seccomp): only those a decode needs, on descriptors it holds: reading
//   from the handed files (descriptors 3 and above), its answer on standard output and its
//   one line on standard error, memory that is never executable, and ending. No call that
//   opens a file or names a path; any other call ends the process at once (SIGSYS),
//   whatever handlers it installed;
// - the file system and the network (Landlock, at the highest ABI the kernel offers), as a
//   second wall: nothing may be opened, written, created or removed; no TCP, no signal or
//   abstract socket outside the process;
// - resources: address space and processor time (past the latter, one line and exit 1).
DecoderConfinement confineDecoder(pid_t launcher, const ConfinementLimits &limits = kConfinementLimits);

// Confines the writer of a PNG: files may be created, written, truncated and renamed in
// `folder` (none with an empty `folder`: the PNG goes down a stream already open) and
// nothing else; no program, process, socket, tracing, change of identity, namespace or
// mount; the same resource limits. A forbidden call ends it with one line that names the
// call and begins with `program` and `input`. Returns what could not be applied, one line
// each (empty when everything was).
std::vector<std::string> confineWriter(const std::string &program, const std::string &input, const std::string &folder,
                                       const ConfinementLimits &limits = kConfinementLimits);
