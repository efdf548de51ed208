// The confinement tried from inside: a fault-injection switch compiled only into the test
// builds of the decoders (grid2png-probe, grids-decode-probe), never into what is
// installed. It runs where a reader would, once the decoder is confined.
#pragma once

#include "confined/Confinement.h"

// Does what `action` names, as a reader taken over by a hostile file might, and reports
// on standard error what the system answered ("ACTION: allowed", or the error):
//   read:PATH write:PATH truncate:PATH remove:PATH   the file system
//   stat:PATH statx:PATH opath:PATH readlink:PATH access:PATH getdents sysinfo
//                                                    what a path or the machine tells
//   read-fd:N setfl-fd:N                             descriptors it was not handed
//   madvise:ADVICE sigsys escape hang                advice, its own SIGSYS handling, a
//                                                    line for the host's terminal, a wait
//   socket:inet-tcp|inet-udp|unix|netlink socketpair io_uring memfd
//   exec execveat fork clone ptrace process_vm_writev kill:parent kill:init
//   proc-mem tiocsti personality keyctl bpf userfaultfd perf_event_open mount unshare setuid
//   memory:MB                                        take and touch that many megabytes
//   spin:SECONDS                                     use the processor (see probeLimits)
// Returns the exit status: 0 when the system allowed it, 3 when it refused (calls that
// end the process never return).
int probeConfinement(const char *action);

// Called before the decoder confines itself; returns the limits to confine it with for
// `action`: spin:SECONDS lowers the processor time to SECONDS, since the confined process
// may not change its limits. Notes the parent's process id for kill:parent.
ConfinementLimits prepareProbe(const char *action, ConfinementLimits limits);
