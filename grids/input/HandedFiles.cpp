#include "grids/input/HandedFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "grids/input/FileStatus.h"
#include "grids/input/Files.h"

namespace {

thread_local const HandedFiles *tableInUse = nullptr;

}  // namespace

std::vector<std::string> namesOfDecode(const char *path) {
    std::vector<std::string> names = {path};
    for (std::string &name : companionFileNames(path, "hdr")) names.push_back(std::move(name));
    return names;
}

std::vector<HandedFile> openFilesOfDecode(const char *path) {
    std::vector<HandedFile> files;
    for (std::string &name : namesOfDecode(path)) {
        const bool grid = files.empty();
        const int descriptor = grid ? keepRegularFile(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
                                    : openCompanionDescriptor(name.c_str());
        files.push_back(HandedFile{std::move(name), descriptor, descriptor < 0 ? errno : 0});
    }
    return files;
}

HandedFiles::~HandedFiles() {
    for (const HandedFile &file : files_) {
        if (file.descriptor >= 0) close(file.descriptor);
    }
}

int HandedFiles::openGrid(std::string_view name) const {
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
        if (descriptor >= 0 && lseek(descriptor, 0, SEEK_SET) != 0) {
            const int error = errno;
            close(descriptor);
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
