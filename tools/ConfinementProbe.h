// The confinement tried from inside: a fault-injection switch compiled only into the test
// build of grid2png (grid2png-probe), never into the tool that is installed.
#pragma once

// Does what `action` names, as a faulty reader might once the process is confined, and
// reports on standard output what the system answered:
//   read:PATH, write:PATH, remove:PATH  open a file for reading, create one, remove one
//   socket, exec, fork, setuid, ptrace  the system calls a decode never makes
//   memory:MB                           take and touch that many megabytes
//   spin:SECONDS                        use the processor, the limit first lowered to SECONDS
// Returns the exit status: 0 when the system allowed it, 3 when it refused (calls that
// end the process never return).
int probeConfinement(const char *action);
