#include "tools/PngFile.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode of the file at `path` that is about to be replaced, which the new one keeps;
// for a new file, the mode open(..., 0666) would give it.
mode_t modeFor(const std::string &path) {
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return status.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Encodes into memory; speed matters more than size for previews, hence the fast flag
// (no row filters and a low zlib level).
bool encode(const std::uint8_t *pixels, std::int32_t width, std::int32_t height, std::vector<std::uint8_t> &png,
            std::string &error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    image.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, width, nullptr) == 0) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    png.resize(size);
    if (png_image_write_to_memory(&image, png.data(), &size, 0, pixels, width, nullptr) == 0) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    png.resize(size);
    return true;
}

bool writeAll(int descriptor, const std::vector<std::uint8_t> &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return fsync(descriptor) == 0;
}

// An empty regular file at `path` (not a link to one): what a thumbnail daemon creates
// and then reads back through its own descriptor.
bool isEmptyFile(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

// Fills the empty file in place: a reader holding it open sees the image. On failure it
// is emptied again, so no partial image is ever left.
bool fillInPlace(const std::string &path, const std::vector<std::uint8_t> &png, std::string &error) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool written = writeAll(descriptor, png);
    if (!written) {
        error = std::strerror(errno);
        if (ftruncate(descriptor, 0) != 0) error += " (and it could not be emptied again)";
    }
    if (close(descriptor) != 0 && written) {
        error = std::strerror(errno);
        written = false;
    }
    return written;
}

// Writes a temporary file beside `path` and renames it into place.
bool replace(const std::string &path, const std::vector<std::uint8_t> &png, std::string &error) {
    std::string temporary = directoryOf(path) + "/.grid2png-XXXXXX";
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot create a file in " + directoryOf(path) + ": " + std::strerror(errno);
        return false;
    }
    bool written = writeAll(descriptor, png) && fchmod(descriptor, modeFor(path)) == 0;
    if (!written) error = std::strerror(errno);
    if (close(descriptor) != 0 && written) {
        error = std::strerror(errno);
        written = false;
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        written = false;
    }
    if (!written) unlink(temporary.c_str());
    return written;
}

}  // namespace

bool writeGrayPng(const std::string &path, const std::uint8_t *pixels, std::int32_t width, std::int32_t height,
                  std::string &error) {
    std::vector<std::uint8_t> png;
    if (!encode(pixels, width, height, png, error)) return false;
    return isEmptyFile(path) ? fillInPlace(path, png, error) : replace(path, png, error);
}
