#include "tools/PngFile.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string directoryOf(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a file created with open(..., 0666) would get.
mode_t defaultFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Encodes into `file`; speed matters more than size for previews, hence the fast flag
// (no row filters and a low zlib level).
bool encode(FILE *file, const std::uint8_t *pixels, std::int32_t width, std::int32_t height, std::string &error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_GRAY;
    image.flags = PNG_IMAGE_FLAG_FAST;
    if (png_image_write_to_stdio(&image, file, 0, pixels, width, nullptr) == 0) {
        error = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace

bool writeGrayPng(const std::string &path, const std::uint8_t *pixels, std::int32_t width, std::int32_t height,
                  std::string &error) {
    std::string temporary = directoryOf(path) + "/.grid2png-XXXXXX";
    const int descriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot create a file in " + directoryOf(path) + ": " + std::strerror(errno);
        return false;
    }
    FILE *file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        close(descriptor);
        unlink(temporary.c_str());
        return false;
    }
    bool written = encode(file, pixels, width, height, error);
    if (written && (std::fflush(file) != 0 || fchmod(descriptor, defaultFileMode()) != 0 || fsync(descriptor) != 0)) {
        error = std::strerror(errno);
        written = false;
    }
    if (std::fclose(file) != 0 && written) {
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
