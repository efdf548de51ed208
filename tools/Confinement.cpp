#include "tools/Confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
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
#include <memory>

#include "tools/PngFile.h"

namespace {

// Sanitizer builds (the tests') leave their runtime what it needs at exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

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

// The folder of the file that `path` names once its links are followed; empty when the
// file cannot be found.
std::string realFolder(const std::string &path) {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), std::free);
    return real ? outputFolder(real.get()) : std::string();
}

bool allowBeneath(int ruleset, const std::string &folder, std::uint64_t access) {
    const Descriptor parent(open(folder.c_str(), O_PATH | O_CLOEXEC));
    if (parent.get() < 0) return false;
    landlock_path_beneath_attr rule{};
    rule.allowed_access = access;
    rule.parent_fd = parent.get();
    return syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
}

// Empty when the file system is confined, else why it is not.
std::string confineFileSystem(const std::string &input, const std::string &output) {
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return std::string("Landlock is not available (") + std::strerror(errno) + ")";
    std::uint64_t fileSystem =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE |
        LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE |
        LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
        LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK |
        LANDLOCK_ACCESS_FS_MAKE_SYM;
    if (abi >= 2) fileSystem |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) fileSystem |= kAccessTruncate;
    if (abi >= 5) fileSystem |= kAccessIoctlDevice;
    const RulesetAttributes attributes{fileSystem, abi >= 4 ? kNetBindTCP | kNetConnectTCP : 0,
                                       abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
    const std::size_t size = abi >= 6   ? sizeof attributes
                             : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                        : sizeof(std::uint64_t);
    const Descriptor ruleset(static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    if (ruleset.get() < 0) return std::string("Landlock refused the rules (") + std::strerror(errno) + ")";
    // The input's folder holds its companions (a .hdr beside a .bil); a link may lead to a
    // file elsewhere, whose own folder is then readable too.
    const std::string real = realFolder(input);
    if (!allowBeneath(ruleset.get(), outputFolder(input), kReadRights & fileSystem) ||
        (!real.empty() && !allowBeneath(ruleset.get(), real, kReadRights & fileSystem)) ||
        !allowBeneath(ruleset.get(), outputFolder(output), kWriteRights & fileSystem) ||
        // The leak checker reads the process's threads and maps.
        (kSanitized &&
         !allowBeneath(ruleset.get(), "/proc", (kReadRights | LANDLOCK_ACCESS_FS_READ_DIR) & fileSystem))) {
        return std::string("Landlock refused a folder (") + std::strerror(errno) + ")";
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0) {
        return std::string("Landlock could not be applied (") + std::strerror(errno) + ")";
    }
    return {};
}

// --- The line that ends a confined run -----------------------------------------------------

// Written from signal handlers, so prepared beforehand: "grid2png: INPUT: stopped: ".
char stopPrefix[PATH_MAX + 64];
std::size_t stopPrefixLength = 0;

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

// --- System calls: seccomp -------------------------------------------------------------

// What a decode and a PNG write never call. The calls a sanitizer's runtime makes at exit
// (its leak checker stops the world: a clone that traces the process) are forbidden only
// in builds without one.
constexpr const char *kRuntimeCalls[] = {"fork", "vfork", "clone", "clone3", "ptrace"};
// clang-format off
constexpr const char *kForbiddenCalls[] = {
    "execve", "execveat", "process_vm_readv", "process_vm_writev",                     // programs
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",           // the network
    "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setfsuid",   // identity
    "setfsgid", "setgroups", "capset",
    "unshare", "setns", "mount", "umount2", "pivot_root", "chroot", "bpf",              // the system
    "perf_event_open", "keyctl", "add_key", "request_key", "userfaultfd", "init_module",
    "finit_module", "kexec_load",
};
// clang-format on

struct ForbiddenCall {
    int number;
    const char *name;
};
ForbiddenCall forbidden[std::size(kForbiddenCalls) + std::size(kRuntimeCalls)];
std::size_t forbiddenCount = 0;

void onForbiddenCall(int, siginfo_t *info, void *) {
    const char *name = "a forbidden system call";
    for (std::size_t i = 0; i < forbiddenCount; ++i) {
        if (forbidden[i].number == info->si_syscall) name = forbidden[i].name;
    }
    stop("the reading made a system call that grid2png never makes (", name);
}

void onProcessorTime(int) { stop("the reading took longer than its processor time allows (", "RLIMIT_CPU"); }

struct FilterReleaser {
    void operator()(void *filter) const { seccomp_release(filter); }
};

std::string forbidCalls() {
    const std::unique_ptr<void, FilterReleaser> filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return "seccomp is not available";
    const auto add = [&](const char *name) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number == __NR_SCMP_ERROR) return true;  // not a call of this architecture
        forbidden[forbiddenCount++] = {number, name};
        return seccomp_rule_add(filter.get(), SCMP_ACT_TRAP, number, 0) == 0;
    };
    for (const char *name : kForbiddenCalls) {
        if (!add(name)) return std::string("seccomp refused a rule for ") + name;
    }
    if (!kSanitized) {
        for (const char *name : kRuntimeCalls) {
            if (!add(name)) return std::string("seccomp refused a rule for ") + name;
        }
    }
    struct sigaction action {};
    action.sa_sigaction = onForbiddenCall;
    action.sa_flags = SA_SIGINFO;
    if (sigaction(SIGSYS, &action, nullptr) != 0) return "the handler of forbidden calls could not be set";
    const int loaded = seccomp_load(filter.get());
    if (loaded != 0) return std::string("seccomp could not be applied (") + std::strerror(-loaded) + ")";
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

std::vector<std::string> confine(const std::string &input, const std::string &output, const ConfinementLimits &limits) {
    const std::string prefix = "grid2png: " + input.substr(0, PATH_MAX) + ": stopped: ";
    std::memcpy(stopPrefix, prefix.data(), prefix.size());
    stopPrefixLength = prefix.size();

    std::vector<std::string> missing = limitResources(limits);
    if (std::string why = confineFileSystem(input, output); !why.empty()) missing.push_back(why);
    if (std::string why = forbidCalls(); !why.empty()) missing.push_back(why);
    return missing;
}
