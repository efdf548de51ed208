#include "confined/Confinement.h"

#include <cap-ng.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>

#include "grids/base/Printable.h"

namespace {

// Sanitizer builds (the tests') leave their runtime what it needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) close(descriptor_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

// --- The line that ends a confined run -----------------------------------------------------

// Written from signal handlers, so prepared beforehand: what begins the line (the writer's
// "PROGRAM: INPUT: stopped: "; the decoder's "stopped: ", its launcher names the rest), and
// what made a forbidden call ("the PNG writer made a system call that PROGRAM never makes (").
char stopPrefix[PATH_MAX * 4 + 128];
std::size_t stopPrefixLength = 0;
char forbiddenCallText[160];

void prepareStopLine(const std::string &prefix, const std::string &forbiddenCall) {
    const std::string line = prefix.substr(0, sizeof stopPrefix - 16) + "stopped: ";
    std::memcpy(stopPrefix, line.data(), line.size());
    stopPrefixLength = line.size();
    const std::string text = forbiddenCall.substr(0, sizeof forbiddenCallText - 1);
    std::memcpy(forbiddenCallText, text.c_str(), text.size() + 1);
}

void writeText(const char *text) {
    for (std::size_t length = std::strlen(text); length > 0;) {
        const ssize_t wrote = write(STDERR_FILENO, text, length);
        if (wrote <= 0) return;
        text += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
}

[[noreturn]] void stop(const char *why, const char *detail) {
    (void)!write(STDERR_FILENO, stopPrefix, stopPrefixLength);
    writeText(why);
    writeText(detail);
    writeText(")\n");
    _exit(1);
}

// --- The file system: Landlock ----------------------------------------------------------

// Rights of ABIs newer than this system's headers, as the kernel defines them.
constexpr std::uint64_t kAccessTruncate = 1ULL << 14;          // ABI 3
constexpr std::uint64_t kAccessIoctlDevice = 1ULL << 15;       // ABI 5
constexpr std::uint64_t kNetBindTCP = 1ULL << 0;               // ABI 4
constexpr std::uint64_t kNetConnectTCP = 1ULL << 1;            // ABI 4
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;              // ABI 6

// The ruleset's attributes as ABI 6 has them; older kernels take the leading fields.
struct RulesetAttributes {
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet;
    std::uint64_t scoped;
};

constexpr std::uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t kWriteRights =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_REMOVE_FILE | kAccessTruncate;

// A ruleset that handles every right the kernel knows, so that whatever no rule grants is
// refused: files, TCP, and (with `scoped`) signals and abstract sockets beyond the domain.
struct Ruleset {
    long abi = 0;
    std::uint64_t fileSystem = 0;
    int descriptor = -1;
    std::string failure;  // why there is none
};

Ruleset createRuleset(bool scoped) {
    Ruleset ruleset;
    ruleset.abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (ruleset.abi < 1) {
        ruleset.failure = std::string("Landlock is not available (") + std::strerror(errno) + ")";
        return ruleset;
    }
    const long abi = ruleset.abi;
    ruleset.fileSystem = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
                         LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
                         LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                         LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
                         LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) ruleset.fileSystem |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) ruleset.fileSystem |= kAccessTruncate;
    if (abi >= 5) ruleset.fileSystem |= kAccessIoctlDevice;
    const RulesetAttributes attributes{ruleset.fileSystem, abi >= 4 ? kNetBindTCP | kNetConnectTCP : 0,
                                       scoped && abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
    const std::size_t size = abi >= 6   ? sizeof attributes
                             : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                        : sizeof(std::uint64_t);
    ruleset.descriptor = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset.descriptor < 0) {
        ruleset.failure = std::string("Landlock refused the rules (") + std::strerror(errno) + ")";
    }
    return ruleset;
}

// Grants `access` to what `path` names once its links are followed: the file itself, or
// everything beneath a folder.
bool allow(int ruleset, const std::string &path, std::uint64_t access) {
    const Descriptor target(open(path.c_str(), O_PATH | O_CLOEXEC));
    if (target.get() < 0) return false;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = target.get();
    return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// The leak checker and error reports of a sanitizer read the process's maps and threads.
bool allowSanitizerRuntime(const Ruleset &ruleset) {
    return !kSanitized ||
           allow(ruleset.descriptor, "/proc", (kReadRights | LANDLOCK_ACCESS_FS_READ_DIR) & ruleset.fileSystem);
}

std::string restrictSelf(const Ruleset &ruleset) {
    const Descriptor owned(ruleset.descriptor);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, owned.get(), 0) != 0) {
        return std::string("Landlock could not be applied (") + std::strerror(errno) + ")";
    }
    return {};
}

// Empty when the decoder may reach no file and no network, else why not: a ruleset that
// handles every right and grants none.
std::string confineDecoderFiles() {
    const Ruleset ruleset = createRuleset(true);
    if (ruleset.descriptor < 0) return ruleset.failure;
    if (!allowSanitizerRuntime(ruleset)) {
        close(ruleset.descriptor);
        return std::string("Landlock refused a folder (") + std::strerror(errno) + ")";
    }
    return restrictSelf(ruleset);
}

// Empty when the writer's files are confined, else why they are not.
// The writer keeps its signals: it ends a decoder that fails to end by itself.
std::string confineWriterFiles(const std::string &folder) {
    const Ruleset ruleset = createRuleset(false);
    if (ruleset.descriptor < 0) return ruleset.failure;
    // A stream (no folder) is written through its open descriptor: no folder at all.
    if ((!folder.empty() && !allow(ruleset.descriptor, folder, kWriteRights & ruleset.fileSystem)) ||
        !allowSanitizerRuntime(ruleset)) {
        close(ruleset.descriptor);
        return std::string("Landlock refused a folder (") + std::strerror(errno) + ")";
    }
    return restrictSelf(ruleset);
}

// --- System calls: seccomp -------------------------------------------------------------

// clang-format off
// What a writer never calls. The calls a sanitizer's runtime makes at exit (its leak
// checker stops the world: a clone that traces the process) are forbidden only in builds
// without one.
constexpr const char *kWriterForbiddenCalls[] = {
    "execve", "execveat", "process_vm_readv", "process_vm_writev",                     // programs
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",           // the network
    "io_uring_setup", "io_uring_enter", "io_uring_register", "memfd_create",            // around the filter
    "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setfsuid",   // identity
    "setfsgid", "setgroups", "capset", "personality",
    "unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "bpf",              // the system
    "perf_event_open", "keyctl", "add_key", "request_key", "userfaultfd", "init_module",
    "finit_module", "kexec_load", "pidfd_getfd", "process_madvise",
};
constexpr const char *kRuntimeCalls[] = {"fork", "vfork", "clone", "clone3", "ptrace"};
// clang-format on

// The writer's forbidden calls by number, for the line that names one.
struct NamedCall {
    int number;
    const char *name;
};
NamedCall namedCalls[std::size(kWriterForbiddenCalls) + std::size(kRuntimeCalls)];
std::size_t namedCallCount = 0;

void nameCalls() {
    if (namedCallCount > 0) return;
    for (const auto &names :
         {std::span<const char *const>(kWriterForbiddenCalls), std::span<const char *const>(kRuntimeCalls)}) {
        for (const char *name : names) {
            const int number = seccomp_syscall_resolve_name(name);
            if (number != __NR_SCMP_ERROR) namedCalls[namedCallCount++] = {number, name};
        }
    }
}

void onForbiddenCall(int, siginfo_t *info, void *) {
    const char *name = "a system call";
    for (std::size_t i = 0; i < namedCallCount; ++i) {
        if (namedCalls[i].number == info->si_syscall) name = namedCalls[i].name;
    }
    stop(forbiddenCallText, name);
}

void onProcessorTime(int) { stop("the reading took longer than its processor time allows (", "RLIMIT_CPU"); }

struct FilterReleaser {
    void operator()(void *filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterReleaser>;

std::string loadFilter(const Filter &filter) {
    const int loaded = seccomp_load(filter.get());
    if (loaded != 0) return std::string("seccomp could not be applied (") + std::strerror(-loaded) + ")";
    return {};
}

// One rule for a call, with conditions on its arguments (all must hold); a call this
// architecture does not have is passed over.
bool rule(const Filter &filter, std::uint32_t action, const char *name,
          std::initializer_list<scmp_arg_cmp> conditions = {}) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) return true;
    return seccomp_rule_add_array(filter.get(), action, number, static_cast<unsigned>(conditions.size()),
                                  conditions.begin()) == 0;
}

bool permit(const Filter &filter, const char *name, std::initializer_list<scmp_arg_cmp> conditions = {}) {
    return rule(filter, SCMP_ACT_ALLOW, name, conditions);
}

// What a decode needs, and nothing more: reading the descriptors it was handed, memory that
// is never executable, its answer on standard output and its one line on standard error,
// and ending (abort included). No call that opens a file or names a path: the C library's
// fstat is made through fstat(2) itself for that (statusOf). Any other call ends the
// process at once: a trap would run a handler the decoder could replace.
std::string allowDecoderCalls() {
    const Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
    if (!filter) return "seccomp is not available";
    const auto a = [](unsigned index, scmp_compare op, scmp_datum_t value, scmp_datum_t mask = 0) {
        return op == SCMP_CMP_MASKED_EQ ? scmp_arg_cmp{index, op, mask, value} : scmp_arg_cmp{index, op, value, 0};
    };
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    bool ok = true;
    // The handed files: reading (never from standard input, output or error), positions,
    // sizes, a descriptor of its own for each reading of one, and closing.
    for (const char *name : {"read", "pread64", "readv"}) {
        ok = ok && permit(filter, name, {a(0, SCMP_CMP_GE, STDERR_FILENO + 1)});
    }
    for (const char *name : {"lseek", "fstat", "close"}) ok = ok && permit(filter, name);
    for (const scmp_datum_t command : {F_GETFL, F_DUPFD_CLOEXEC}) {
        ok = ok && permit(filter, "fcntl", {a(1, SCMP_CMP_EQ, command)});
    }
    // The answer (standard output) and the one line (standard error).
    for (const scmp_datum_t descriptor : {STDOUT_FILENO, STDERR_FILENO}) {
        ok = ok && permit(filter, "write", {a(0, SCMP_CMP_EQ, descriptor)});
        ok = ok && permit(filter, "writev", {a(0, SCMP_CMP_EQ, descriptor)});
    }
    // Memory, never executable, with the advice the allocator and the buffers give.
    ok = ok && permit(filter, "mmap", {a(2, SCMP_CMP_MASKED_EQ, 0, PROT_EXEC)});
    ok = ok && permit(filter, "mprotect", {a(2, SCMP_CMP_MASKED_EQ, 0, PROT_EXEC)});
    for (const scmp_datum_t advice : {MADV_DONTNEED, MADV_HUGEPAGE}) {
        ok = ok && permit(filter, "madvise", {a(2, SCMP_CMP_EQ, advice)});
    }
    for (const char *name : {"munmap", "mremap", "brk", "futex"}) ok = ok && permit(filter, name);
    // How much memory the machine has, which the C library's qsort asks before a large sort
    // (libtiff sorts a directory's entries): not told; qsort then sorts in memory it allocates.
    ok = ok && rule(filter, SCMP_ACT_ERRNO(ENOSYS), "sysinfo");
    // Signals to itself only (abort), their handlers' return, and the end.
    ok = ok && permit(filter, "tgkill", {a(0, SCMP_CMP_EQ, self)});
    for (const char *name : {"rt_sigreturn", "rt_sigprocmask", "rt_sigaction", "getpid", "gettid", "restart_syscall",
                             "exit", "exit_group", "clock_gettime", "gettimeofday"}) {
        ok = ok && permit(filter, name);
    }
    // A sanitizer's runtime reads its maps, advises on its shadow memory and reports through
    // calls of its own.
    if (kSanitized) {
        for (const char *name : {"sigaltstack", "prctl", "getrlimit", "prlimit64", "sched_yield", "readlink",
                                 "readlinkat", "getdents64", "getppid", "uname", "sched_getaffinity", "madvise"}) {
            ok = ok && permit(filter, name);
        }
    }
    if (!ok) return "seccomp refused a rule";
    return loadFilter(filter);
}

std::string forbidWriterCalls() {
    const Filter filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return "seccomp is not available";
    nameCalls();
    struct sigaction action {};
    action.sa_sigaction = onForbiddenCall;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0) return "the handler of forbidden calls could not be set";
    const auto forbid = [&](const char *name) { return rule(filter, SCMP_ACT_TRAP, name); };
    for (const char *name : kWriterForbiddenCalls) {
        if (!forbid(name)) return std::string("seccomp refused a rule for ") + name;
    }
    if (!kSanitized) {
        for (const char *name : kRuntimeCalls) {
            if (!forbid(name)) return std::string("seccomp refused a rule for ") + name;
        }
    }
    return loadFilter(filter);
}

// --- Identity: capabilities -------------------------------------------------------------

// Empty when the process holds no capability (a decoder run as root keeps none), else why.
std::string dropCapabilities() {
    capng_get_caps_process();
    if (capng_have_capabilities(CAPNG_SELECT_CAPS) == CAPNG_NONE) return {};
    capng_clear(CAPNG_SELECT_ALL);
    if (capng_apply(CAPNG_SELECT_ALL) != 0) return "the capabilities could not be dropped";
    return {};
}

// Empty when this process dies with the thread of `launcher` that started it, else why.
std::string dieWithLauncher(pid_t launcher) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) {
        return std::string("the decoder cannot be made to die with its launcher (") + std::strerror(errno) + ")";
    }
    // A launcher that ended before the line above left this process to another parent.
    if (launcher != 0 && getppid() != launcher) _exit(1);
    return {};
}

// --- Resources ---------------------------------------------------------------------------

// Lowers a limit, never raises it. False when it cannot be set.
bool lower(int resource, rlim_t soft, rlim_t hard) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0) return false;
    limit.rlim_cur = std::min(limit.rlim_cur, soft);
    limit.rlim_max = std::min(limit.rlim_max, hard);
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    return setrlimit(resource, &limit) == 0;
}

std::vector<std::string> limitResources(const ConfinementLimits &limits) {
    std::vector<std::string> missing;
    // A sanitizer's runtime reserves terabytes of address space for its shadow memory.
    if (!kSanitized && !lower(RLIMIT_AS, limits.addressSpace, limits.addressSpace)) {
        missing.push_back(std::string("the address space could not be limited (") + std::strerror(errno) + ")");
    }
    // Past the soft limit the kernel sends SIGXCPU, which ends the run with one line; the
    // hard limit, a few seconds later, ends it without.
    std::signal(SIGXCPU, onProcessorTime);
    if (!lower(RLIMIT_CPU, limits.cpuSeconds, limits.cpuSeconds + 5)) {
        missing.push_back(std::string("the processor time could not be limited (") + std::strerror(errno) + ")");
    }
    return missing;
}

}  // namespace

void prepareConfinement() {
    seccomp_api_get();
    nameCalls();
}

DecoderConfinement confineDecoder(pid_t launcher, const ConfinementLimits &limits) {
    prepareStopLine("", "");
    DecoderConfinement confinement;
    std::vector<std::string> &missing = confinement.missing;
    if (std::string why = dieWithLauncher(launcher); !why.empty()) missing.push_back(why);
    if (std::string why = dropCapabilities(); !why.empty()) missing.push_back(why);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        confinement.failure = std::string("no new privileges cannot be set (") + std::strerror(errno) + ")";
        return confinement;
    }
    for (std::string &why : limitResources(limits)) missing.push_back(std::move(why));
    if (std::string why = confineDecoderFiles(); !why.empty()) missing.push_back(why);
    confinement.failure = allowDecoderCalls();
    return confinement;
}

std::vector<std::string> confineWriter(const std::string &program, const std::string &input, const std::string &folder,
                                       const ConfinementLimits &limits) {
    const std::string name = program.substr(0, 64);
    prepareStopLine(name + ": " + printable(input) + ": ",
                    "the PNG writer made a system call that " + name + " never makes (");
    std::vector<std::string> missing = limitResources(limits);
    if (std::string why = confineWriterFiles(folder); !why.empty()) missing.push_back(why);
    if (std::string why = forbidWriterCalls(); !why.empty()) missing.push_back(why);
    return missing;
}
