/*
 * Tries one action named by a VERB or VERB:ARGUMENT string and tells whether the system let it
 * through. The string is split once, then matched against one verb after another; a match makes
 * the real call and hands its result to the shared reporter, which prints a line and gives the
 * exit status. An unknown verb gives 2, apart from the 0 and 3 of a real answer.
 */
#include "tools/ConfinementProbe.h"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A refusal is explained from errno, so nothing that could change errno may come between the tried
// call and this one.
int report(const std::string &what, bool allowed) {
    std::printf("%s: %s\n", what.c_str(), allowed ? "allowed" : std::strerror(errno));
    return allowed ? 0 : 3;
}

}  // namespace

int probeConfinement(const char *action) {
    const std::string text(action);
    // Only the first colon splits, so read:/a:b gives the path /a:b.
    const std::size_t colon = text.find(':');
    const std::string verb = text.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (verb == "read") {
        const int descriptor = open(argument.c_str(), O_RDONLY | O_CLOEXEC);
        return report(text, descriptor >= 0);
    }
    if (verb == "write") {
        const int descriptor = open(argument.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return report(text, descriptor >= 0);
    }
    if (verb == "remove") return report(text, unlink(argument.c_str()) == 0);
    if (verb == "socket") return report(text, socket(AF_INET, SOCK_STREAM, 0) >= 0);
    if (verb == "exec") {
        char *const arguments[] = {const_cast<char *>("true"), nullptr};
        execv("/bin/true", arguments);
        // Reached only when execv failed, since a successful one replaces the process.
        return report(text, false);
    }
    if (verb == "fork") {
        const pid_t child = fork();
        if (child == 0) _exit(0);
        return report(text, child > 0);
    }
    if (verb == "setuid") return report(text, setuid(getuid()) == 0);
    if (verb == "ptrace") return report(text, ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0);
    if (verb == "memory") {
        const std::size_t bytes = std::strtoull(argument.c_str(), nullptr, 10) << 20;
        void *block = std::malloc(bytes);
        // Writing to the block makes the kernel supply its pages; an allocation alone may only
        // reserve addresses.
        if (block != nullptr) std::memset(block, 1, bytes);
        const bool allowed = block != nullptr;
        std::free(block);
        return report(text, allowed);
    }
    if (verb == "spin") {
        rlimit limit{};
        getrlimit(RLIMIT_CPU, &limit);
        // Only the soft limit changes; the hard one goes back as it was read.
        limit.rlim_cur = std::strtoul(argument.c_str(), nullptr, 10);
        setrlimit(RLIMIT_CPU, &limit);
        for (unsigned long i = 0;; ++i) asm volatile("" : : "r"(i));
    }
    std::fprintf(stderr, "unknown probe %s\n", action);
    return 2;
}
