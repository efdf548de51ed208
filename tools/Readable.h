// Why the tools cannot read a path, told before anything could wait on it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Empty when `path` is a regular file that can be opened for reading; else the reason,
// as a user reads it ("No such file or directory", "is a folder", "is a FIFO"...). Opens
// without waiting, so a FIFO without a writer does not block.
inline std::string whyUnreadable(const char *path) {
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::strerror(errno);
    struct stat status;
    const bool known = fstat(descriptor, &status) == 0;
    const int error = errno;
    close(descriptor);
    if (!known) return std::strerror(error);
    if (S_ISREG(status.st_mode)) return "";
    if (S_ISDIR(status.st_mode)) return "is a folder";
    if (S_ISFIFO(status.st_mode)) return "is a FIFO, not a file";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "is a device, not a file";
    if (S_ISSOCK(status.st_mode)) return "is a socket, not a file";
    return "is not a regular file";
}
