/*
 * Finds a name in a table of descriptors opened beforehand and returns a duplicate rewound to the
 * first byte. The first entry answers grid requests and the later ones companion requests, through
 * one shared lookup. The current table is kept per thread, and nested uses must end in reverse
 * order, as each puts back the one it replaced.
 */
#include "grids/input/HandedFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

thread_local const HandedFiles *tableInUse = nullptr;

}  // namespace

HandedFiles::~HandedFiles() {
    for (const HandedFile &file : files_) {
        if (file.descriptor >= 0) ::close(file.descriptor);
    }
}

int HandedFiles::openGrid(std::string_view name) const {
    // The min keeps an empty table from being asked for one entry; the lookup then fails with
    // EACCES.
    return openIn(std::span(files_).first(std::min<std::size_t>(files_.size(), 1)), name);
}

int HandedFiles::openCompanion(std::string_view name) const {
    return openIn(std::span(files_).subspan(std::min<std::size_t>(files_.size(), 1)), name);
}

int HandedFiles::openIn(std::span<const HandedFile> files, std::string_view name) {
    for (const HandedFile &file : files) {
        if (file.name != name) continue;
        if (file.descriptor < 0) {
            errno = file.error;
            return -1;
        }
        // A descriptor of its own, read from the start: the file may have been read before.
        const int descriptor = fcntl(file.descriptor, F_DUPFD_CLOEXEC, 0);
        // A duplicate shares its file offset with the table's descriptor, hence the rewind.
        if (descriptor >= 0 && lseek(descriptor, 0, SEEK_SET) != 0) {
            // close may change errno, so the seek's error is kept across it.
            const int error = errno;
            ::close(descriptor);
            errno = error;
            return -1;
        }
        return descriptor;
    }
    errno = EACCES;
    return -1;
}

const HandedFiles *HandedFiles::inUse() { return tableInUse; }

HandedFiles::Use::Use(const HandedFiles &files) : previous_(tableInUse) { tableInUse = &files; }

HandedFiles::Use::~Use() { tableInUse = previous_; }
