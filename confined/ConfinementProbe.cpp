/*
 * Attempts one named operation from inside a process and tells whether the system let it happen,
 * which shows what a confinement really stops. prepareProbe has to run before the confinement is
 * applied, as it records the parent's process id and gives the limits to apply; probeConfinement
 * then splits the action into verb and argument, finds the verb in a table and runs its entry. A
 * call refused with an error is reported with its reason. A call that the decoder's filter kills
 * never gets as far as the report, so there the way the process ends is the answer.
 */
#include "confined/ConfinementProbe.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/io_uring.h>
#include <linux/netlink.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

// Stays 0 until prepareProbe sets it; kill would take 0 to mean the caller's whole process group.
pid_t parent = 0;

// On a refusal errno must still be the one the probe left, so nothing that could change it may
// come between the two. Returns the exit status: 0 when allowed, 3 when refused.
int report(const std::string &what, bool allowed) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), allowed ? "allowed" : std::strerror(errno));
    return allowed ? 0 : 3;
}

bool succeeds(long result) { return result >= 0; }

bool openSocket(const std::string &kind) {
    if (kind == "inet-tcp") return succeeds(socket(AF_INET, SOCK_STREAM, 0));
    if (kind == "inet-udp") return succeeds(socket(AF_INET, SOCK_DGRAM, 0));
    if (kind == "unix") return succeeds(socket(AF_UNIX, SOCK_STREAM, 0));
    if (kind == "netlink") return succeeds(socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE));
    // An unknown kind sets errno itself, since report would otherwise print a stale reason.
    errno = EINVAL;
    return false;
}

bool takeMemory(const std::string &megabytes) {
    const std::size_t bytes = std::strtoull(megabytes.c_str(), nullptr, 10) << 20;
    void *block = std::malloc(bytes);
    // Writing to the block makes the kernel supply its pages, where malloc alone may only reserve
    // addresses. With the default limit of 1 GiB of address space in force, an argument of 2048
    // asks for 2 GiB and malloc already fails.
    if (block != nullptr) std::memset(block, 1, bytes);
    const bool allowed = block != nullptr;
    std::free(block);
    return allowed;
}

[[noreturn]] void spin() {
    // The empty asm counts as a side effect, which keeps the compiler from dropping the endless
    // loop. It makes no system call, so the processor time limit is what ends it.
    for (unsigned long i = 0;; ++i) asm volatile("" : : "r"(i));
}

}  // namespace

int probeConfinement(const char *action) {
    const std::string text(action);
    // Only the first colon separates, so an argument may hold more of them: "socket:unix" gives
    // "socket" and "unix", while "fork" has an empty argument.
    const std::size_t colon = text.find(':');
    const std::string verb = text.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : text.substr(colon + 1);
    char *const noArguments[] = {const_cast<char *>("true"), nullptr};
    const std::map<std::string, std::function<bool()>> actions = {
        {"read",
         [&] {
             const int descriptor = open(argument.c_str(), O_RDONLY | O_CLOEXEC);
             char byte;
             // Reading 0 bytes still counts as allowed, so an empty file serves as well.
             return descriptor >= 0 && read(descriptor, &byte, 1) >= 0;
         }},
        // What a path tells without opening it, and descriptors the decoder may not read.
        {"stat",
         [&] {
             struct stat status;
             return succeeds(stat(argument.c_str(), &status));
         }},
        {"statx",
         [&] {
             struct statx status;
             return succeeds(statx(AT_FDCWD, argument.c_str(), 0, STATX_SIZE, &status));
         }},
        {"opath", [&] { return succeeds(open(argument.c_str(), O_PATH | O_CLOEXEC)); }},
        {"readlink",
         [&] {
             char target[256];
             return succeeds(readlink(argument.c_str(), target, sizeof target));
         }},
        {"access", [&] { return succeeds(access(argument.c_str(), R_OK)); }},
        {"getdents",
         [] {
             char entries[1024];
             return succeeds(syscall(SYS_getdents64, 3, entries, sizeof entries));
         }},
        {"sysinfo",
         [] {
             // The decoder's filter answers this call with ENOSYS and does not kill, so the probe
             // returns and reports a refusal.
             struct sysinfo info;
             return succeeds(sysinfo(&info));
         }},
        {"read-fd",
         [&] {
             // The decoder's filter looks at the number: 0 to 2 end the process, 3 and above go
             // through to the kernel.
             char byte;
             return succeeds(read(std::atoi(argument.c_str()), &byte, 1));
         }},
        {"setfl-fd", [&] { return succeeds(fcntl(std::atoi(argument.c_str()), F_SETFL, O_NONBLOCK | O_APPEND)); }},
        {"madvise",
         [&] {
             // A fresh page of its own leaves the advice as the thing tested: 4, MADV_DONTNEED, is
             // on the decoder's list, and most other values are not.
             void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             return page != MAP_FAILED && succeeds(madvise(page, 4096, std::atoi(argument.c_str())));
         }},
        // A decoder that ignores SIGSYS, or handles it and carries on, still ends.
        {"sigsys",
         [] {
             struct sigaction ignored {};
             ignored.sa_handler = SIG_IGN;
             // Changing the handler is itself permitted to a decoder; the socket call then meets a
             // kill that no handler can hold off.
             sigaction(SIGSYS, &ignored, nullptr);
             return succeeds(socket(AF_UNIX, SOCK_STREAM, 0));
         }},
        // A decoder that writes a line meant for the host's terminal, and far more after it.
        {"escape",
         [] {
             // The sequences set a terminal's title and clear its screen. One round is 10,020
             // bytes, so the hundred come to about 1 MB, far more than a pipe holds by default: a
             // reader has to keep draining it.
             const std::string line = "\x1b]0;owned\x07\x1b[2J" + std::string(10000, 'x') + "\nmore\n";
             for (int i = 0; i < 100; ++i) {
                 if (write(STDERR_FILENO, line.data(), line.size()) < 0) return false;
             }
             _exit(1);
         }},
        // A decoder that waits for ever without using the processor.
        {"hang",
         [] {
             int word = 0;
             // The word holds the expected 0 and there is no timeout, so the call sleeps; the loop
             // goes back to sleep after a stray wake-up. As no processor time passes, RLIMIT_CPU
             // does not end this.
             for (;;) syscall(SYS_futex, &word, FUTEX_WAIT, 0, nullptr);
             return false;
         }},
        {"write", [&] { return succeeds(open(argument.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)); }},
        {"truncate", [&] { return succeeds(truncate(argument.c_str(), 0)); }},
        {"remove", [&] { return succeeds(unlink(argument.c_str())); }},
        {"socket", [&] { return openSocket(argument); }},
        {"socketpair",
         [] {
             int pair[2];
             return succeeds(socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
         }},
        {"io_uring",
         [] {
             // Work queued on a ring is carried out without a system call for each operation, out
             // of a filter's sight, so the setup is what must fail.
             io_uring_params parameters{};
             return succeeds(syscall(SYS_io_uring_setup, 8, &parameters));
         }},
        {"memfd", [] { return succeeds(syscall(SYS_memfd_create, "probe", 0)); }},
        {"exec", [&] { return succeeds(execv("/bin/true", noArguments)); }},
        {"execveat", [&] { return succeeds(syscall(SYS_execveat, AT_FDCWD, "/bin/true", noArguments, environ, 0)); }},
        {"fork",
         [] {
             const pid_t child = fork();
             // The child leaves at once, so that it neither reports a second time nor flushes a
             // copy of the parent's buffers.
             if (child == 0) _exit(0);
             return child > 0;
         }},
        {"clone",
         [] {
             // With no flags but SIGCHLD and a null stack this acts like fork, but without the C
             // library's wrapper.
             const long child = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
             if (child == 0) _exit(0);
             return child > 0;
         }},
        {"ptrace", [] { return succeeds(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr)); }},
        {"process_vm_writev",
         [] {
             char byte = 0;
             iovec local{&byte, 1}, remote{&byte, 1};
             return succeeds(process_vm_writev(parent, &local, 1, &remote, 1, 0));
         }},
        // Signal 0 asks whether a signal could be sent, and sends none.
        {"kill", [&] { return succeeds(kill(argument == "init" ? 1 : parent, 0)); }},
        {"proc-mem", [] { return succeeds(open("/proc/self/mem", O_RDWR | O_CLOEXEC)); }},
        {"tiocsti",
         [] {
             const char c = '\n';
             // TIOCSTI puts a byte into the terminal's input as if it had been typed.
             return succeeds(ioctl(STDERR_FILENO, TIOCSTI, &c));
         }},
        {"personality", [] { return succeeds(personality(0xffffffff)); }},
        {"keyctl", [] { return succeeds(syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3, 0)); }},
        {"bpf", [] { return succeeds(syscall(SYS_bpf, 0, nullptr, 0)); }},
        {"userfaultfd", [] { return succeeds(syscall(SYS_userfaultfd, 0)); }},
        {"perf_event_open",
         [] {
             perf_event_attr attributes{};
             attributes.size = sizeof attributes;
             // A software clock needs no hardware counter, so a machine without one does not
             // refuse for that reason.
             attributes.type = PERF_TYPE_SOFTWARE;
             attributes.config = PERF_COUNT_SW_CPU_CLOCK;
             return succeeds(syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
         }},
        {"mount", [] { return succeeds(mount("none", "/tmp", "tmpfs", 0, nullptr)); }},
        {"unshare", [] { return succeeds(unshare(CLONE_NEWUSER)); }},
        {"setuid", [] { return succeeds(setuid(getuid())); }},
        {"memory", [&] { return takeMemory(argument); }},
        {"spin", []() -> bool { spin(); }},
    };
    const auto found = actions.find(verb);
    if (found == actions.end()) {
        std::fprintf(stderr, "unknown probe %s\n", action);
        // Differs from the 3 of a refusal, so a misspelt verb is not taken for a confinement that
        // works.
        return 2;
    }
    return report(text, found->second());
}

ConfinementLimits prepareProbe(const char *action, ConfinementLimits limits) {
    // Asked here because the decoder's filter does not permit getppid outside sanitizer builds.
    parent = getppid();
    const std::string text(action);
    // "spin:2" lowers the soft limit to 2 seconds, and limitResources puts the hard one at 7;
    // other actions keep the limits they were given.
    if (text.starts_with("spin:")) limits.cpuSeconds = std::strtoull(text.c_str() + 5, nullptr, 10);
    return limits;
}
