// What an open descriptor is, asked of the kernel by the descriptor alone.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// fstat(2) itself: the C library's fstat asks by an empty path relative to the descriptor
// (newfstatat), a call that a decoder which may name no path is not allowed to make.
inline int statusOf(int descriptor, struct stat &status) {
    static_assert(sizeof(void *) == 8, "the kernel's stat is the C library's on 64-bit Linux");
    return static_cast<int>(syscall(SYS_fstat, descriptor, &status));
}

// `descriptor`, opened without waiting (a FIFO would wait for a writer), when it is a
// regular file, now made to wait for its reads again; else -1 with errno saying why (EISDIR
// for a folder, EINVAL for anything else that is no regular file) and the descriptor closed.
// -1 with errno kept for a descriptor of -1. `flags`: those the caller has just opened it
// with, or -1 to ask the kernel. `size`, when given, is told the file's size.
inline int keepRegularFile(int descriptor, int flags = -1, std::int64_t *size = nullptr) {
    if (descriptor < 0) return -1;
    struct stat status;
    if (flags < 0) flags = fcntl(descriptor, F_GETFL);
    const bool known = statusOf(descriptor, status) == 0;
    if (known && S_ISREG(status.st_mode) && flags >= 0 &&
        ((flags & O_NONBLOCK) == 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0)) {
        if (size != nullptr) *size = status.st_size;
        return descriptor;
    }
    const int error = !known || flags < 0 || S_ISREG(status.st_mode) ? errno
                      : S_ISDIR(status.st_mode)                      ? EISDIR
                                                                     : EINVAL;
    ::close(descriptor);
    errno = error;
    return -1;
}

// Opens the file `path` names (through links, as the path leads) for reading, as a regular
// file only: keepRegularFile of its descriptor.
inline int openRegularFile(const char *path, std::int64_t *size = nullptr) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    return keepRegularFile(::open(path, kFlags), kFlags, size);
}

// Why a file could not be opened, from the errno its opening left, as a user reads it.
inline const char *whyNotOpened(int error) {
    return error == EISDIR ? "is a folder" : error == EINVAL ? "is not a regular file" : std::strerror(error);
}
