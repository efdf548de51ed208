#include "drawing/PngFile.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The mode of the file at `path` that is about to be replaced, which the new one keeps;
// for a new file, the mode open(..., 0666) would give it.
mode_t modeFor(const std::string &path) {
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return status.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void appendBigEndian(Bytes &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk: its length, type, data and the CRC-32 of type and data (the gzip CRC).
void appendChunk(Bytes &png, const char (&type)[5], const std::uint8_t *data, std::size_t size) {
    appendBigEndian(png, static_cast<std::uint32_t>(size));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    if (size > 0) png.insert(png.end(), data, data + size);
    appendBigEndian(png, crc32_gzip_refl(0, png.data() + start, png.size() - start));
}

// Zeroed memory at an address whose lowest 32 bits are zero, for the compressor's state,
// level buffer and input: which matches ISA-L's level-1 matcher takes depends on where these
// lie (it keeps positions through the low bits of their addresses, in steps of 64 KiB), so
// that the same pixels gave other (valid) bytes wherever the system had placed them. The
// region is put at the first free 4 GiB boundary of the low address space, which costs no
// more address space than its size (the PNG writer of grid2png runs under a limit of 1 GiB);
// where none is free (a sanitizer's shadow memory lies there), 4 GiB of address space more
// are set aside to find one; where even that is refused, the memory is ordinary.
class AlignedRegion {
public:
    explicit AlignedRegion(std::size_t size) : size_(size) {
        constexpr std::uintptr_t kAlignment = std::uintptr_t{1} << 32;
        constexpr int kProtection = PROT_READ | PROT_WRITE;
        constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
        for (std::uintptr_t boundary = kAlignment; boundary <= 64 * kAlignment; boundary += kAlignment) {
            void *wanted = reinterpret_cast<void *>(boundary);
            void *got = mmap(wanted, size, kProtection, kFlags | MAP_FIXED_NOREPLACE, -1, 0);
            if (got == wanted) {
                buffer_ = static_cast<std::uint8_t *>(got);
                mapped_ = true;
                return;
            }
            // A kernel before 4.17 takes the address as a hint only.
            if (got != MAP_FAILED) munmap(got, size);
        }
        void *space = mmap(nullptr, size + kAlignment, PROT_NONE, kFlags | MAP_NORESERVE, -1, 0);
        if (space != MAP_FAILED) {
            const auto first = reinterpret_cast<std::uintptr_t>(space);
            const std::uintptr_t aligned = (first + kAlignment - 1) & ~(kAlignment - 1);
            if (aligned > first) munmap(space, aligned - first);
            const std::uintptr_t end = first + size + kAlignment;
            if (end > aligned + size) munmap(reinterpret_cast<void *>(aligned + size), end - aligned - size);
            buffer_ = reinterpret_cast<std::uint8_t *>(aligned);
            mapped_ = mprotect(buffer_, size, kProtection) == 0;
            if (mapped_) return;
            munmap(buffer_, size);
            buffer_ = nullptr;
        }
        fallback_.reset(new (std::nothrow) std::uint8_t[size]());
        buffer_ = fallback_.get();
    }
    ~AlignedRegion() {
        if (mapped_) munmap(buffer_, size_);
    }
    AlignedRegion(const AlignedRegion &) = delete;
    AlignedRegion &operator=(const AlignedRegion &) = delete;

    explicit operator bool() const { return buffer_ != nullptr; }
    std::uint8_t *get() const { return buffer_; }

private:
    std::size_t size_;
    std::uint8_t *buffer_ = nullptr;
    bool mapped_ = false;
    std::unique_ptr<std::uint8_t[]> fallback_;
};

// The compressor's regions of one thread, kept from one image to the next: mapped anew for
// every image, each at a 4 GiB boundary of its own, their page tables made, their pages
// faulted in and zeroed and unmapped again cost more than the compression of a thumbnail.
// Each image finds them as a new mapping would be: zeros wherever the last one wrote.
class Workspace {
public:
    // The stream state's and the level buffer's regions; null when they cannot be had now,
    // and asked for again at the next image.
    std::uint8_t *state() { return region(state_, sizeof(isal_zstream)); }
    std::uint8_t *level() { return region(level_, ISAL_DEF_LVL1_DEFAULT); }

    // The input's region of at least `size` bytes, the last 64 of which and all after them
    // zero, as in a new mapping.
    std::uint8_t *input(std::size_t size) {
        if (!input_ || capacity_ < size) {
            input_.reset();
            capacity_ = std::max(size, kKeptInput / 4);
            written_ = 0;
            if (region(input_, capacity_) == nullptr) return nullptr;
        }
        // The rows are written whole: only what a larger image left after them is cleared.
        if (written_ > size - 64) std::memset(input_->get() + (size - 64), 0, written_ - (size - 64));
        written_ = size;
        return input_->get();
    }
    // After an image: a region larger than a thumbnail's is not kept.
    void release() {
        if (capacity_ > kKeptInput) {
            input_.reset();
            capacity_ = 0;
            written_ = 0;
        }
    }

private:
    static constexpr std::size_t kKeptInput = std::size_t{4} << 20;

    // `held`, made of `size` bytes when it is not there; null when it cannot be had.
    static std::uint8_t *region(std::unique_ptr<AlignedRegion> &held, std::size_t size) {
        if (!held || !*held) held.reset(new (std::nothrow) AlignedRegion(size));
        if (held && !*held) held.reset();
        return held ? held->get() : nullptr;
    }

    std::unique_ptr<AlignedRegion> state_;
    std::unique_ptr<AlignedRegion> level_;
    std::unique_ptr<AlignedRegion> input_;
    std::size_t capacity_ = 0;
    std::size_t written_ = 0;  // from the region's start, the bytes that an image may have changed
};

Workspace &workspace() {
    thread_local Workspace space;
    return space;
}

// Runs the compressor until it has taken all its input and, at the end of the stream,
// written its end, into `out` from `written` on (which it moves on), growing `out`.
bool deflateInto(isal_zstream &stream, Bytes &out, std::size_t &written) {
    do {
        if (out.size() - written < 4096) out.resize(out.size() * 2);
        stream.next_out = out.data() + written;
        stream.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(out.size() - written, UINT32_MAX));
        if (isal_deflate(&stream) != COMP_OK) return false;
        written = static_cast<std::size_t>(stream.next_out - out.data());
    } while (stream.avail_in > 0 || (stream.end_of_stream != 0 && stream.internal_state.state != ZSTATE_END));
    return true;
}

// The image data as one zlib stream: every row behind the Up filter (each byte less the
// one above it, which suits relief), compressed with ISA-L's deflate at level 1. Measured on
// previews of real terrain, this is about five times as fast as zlib's fastest setting in
// libpng, and smaller.
//
// The same pixels must give the same bytes in every process, and ISA-L's level-1 matcher
// does not on its own: what it matches depends on where its level buffer and its input lie
// (AlignedRegion), and on how the input is cut into calls. So the filtered rows are handed
// over whole, in one call (a copy as large as the image, which bounds it; fed in blocks of
// 256 KiB, a 1201 x 1201 tile gave other bytes about once in 200 processes), and the end of
// the stream in a call of its own (given a first call that also ends the stream, ISA-L
// shrinks its hash table to a small input's size, and a small image's bytes changed about
// once in 250 processes).
bool compress(const std::uint8_t *pixels, std::uint32_t width, std::uint32_t height, Bytes &out) {
    const std::size_t rowBytes = std::size_t{width} + 1;  // a filter byte, then the row
    const std::size_t bytes = rowBytes * height;
    if (bytes > UINT32_MAX) return false;
    Workspace &space = workspace();
    // The stream's state holds a buffer of the input's history, which the matcher reads
    // through as it does the input: placed as they are.
    std::uint8_t *state = space.state();
    std::uint8_t *level = space.level();
    if (state == nullptr || level == nullptr) return false;
    isal_zstream &stream = *new (state) isal_zstream{};
    isal_deflate_init(&stream);
    std::memset(level, 0, ISAL_DEF_LVL1_DEFAULT);
    stream.level = 1;
    stream.level_buf = level;
    stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream.gzip_flag = IGZIP_ZLIB;
    // Zeros after the rows: the matcher loads whole words past its input's end.
    std::uint8_t *input = space.input(bytes + 64);
    if (input == nullptr) return false;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t *row = pixels + std::size_t{y} * width;
        std::uint8_t *filtered = input + std::size_t{y} * rowBytes;
        filtered[0] = 2;  // Up
        if (y == 0) {
            std::memcpy(filtered + 1, row, width);
        } else {
            const std::uint8_t *above = row - width;
            for (std::uint32_t x = 0; x < width; ++x) filtered[1 + x] = static_cast<std::uint8_t>(row[x] - above[x]);
        }
    }
    out.resize(std::max<std::size_t>(4096, bytes / 4));
    std::size_t written = 0;
    stream.next_in = input;
    stream.avail_in = static_cast<std::uint32_t>(bytes);
    bool compressed = deflateInto(stream, out, written);
    if (compressed) {
        stream.end_of_stream = 1;
        compressed = deflateInto(stream, out, written);
    }
    space.release();
    if (!compressed) return false;
    out.resize(written);
    return true;
}

bool writeBytes(int descriptor, const Bytes &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Written and on the disk: a full disk or quota shows here, not as a missing file later.
bool writeAll(int descriptor, const Bytes &bytes) { return writeBytes(descriptor, bytes) && fsync(descriptor) == 0; }

// The file a chain of symbolic links at `path` ends in, whether or not it exists yet.
std::string followLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        char target[PATH_MAX];
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return path;
        const std::string next(target, static_cast<std::size_t>(length));
        path = next.starts_with('/') ? next : outputFolder(path) + "/" + next;
    }
    return path;
}

// An empty regular file at `path` (not a link to one): what a thumbnail daemon creates
// and then reads back through its own descriptor.
bool isEmptyFile(const std::string &path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0;
}

// Fills the empty file in place: a reader holding it open sees the image. On failure it
// is emptied again, so no partial image is ever left.
bool fillInPlace(const std::string &path, const Bytes &png, std::string &error) {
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

// Creates a new file in `folder` (under a name no file there has) for writing only, so
// that nothing beside the output need be readable; leaves its name in `name`.
int createTemporary(const std::string &folder, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t random;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
        name = folder + "/.grid2png-" + suffix;
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// Writes a temporary file beside `path` and renames it into place.
bool replace(const std::string &path, const Bytes &png, std::string &error) {
    std::string temporary;
    const int descriptor = createTemporary(outputFolder(path), temporary);
    if (descriptor < 0) {
        error = "cannot create a file in " + outputFolder(path) + ": " + std::strerror(errno);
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

bool encodeGrayPng(const std::uint8_t *pixels, std::int32_t width, std::int32_t height, Bytes &png,
                   std::string &error) {
    if (width <= 0 || height <= 0) {
        error = "no image to write";
        return false;
    }
    Bytes data;
    if (!compress(pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), data)) {
        error = "the image could not be compressed";
        return false;
    }
    png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8 bits, gray, deflate, adaptive filters, no interlace
    appendChunk(png, "IHDR", header.data(), header.size());
    appendChunk(png, "IDAT", data.data(), data.size());
    appendChunk(png, "IEND", nullptr, 0);
    return true;
}

std::string outputFolder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeGrayPng(const std::string &path, const std::uint8_t *pixels, std::int32_t width, std::int32_t height,
                  std::string &error) {
    Bytes png;
    if (!encodeGrayPng(pixels, width, height, png, error)) return false;
    return isEmptyFile(path) ? fillInPlace(path, png, error) : replace(path, png, error);
}

bool resolvePngDestination(const std::string &output, PngDestination &destination, std::string &error) {
    destination = {};
    if (output == "-") {
        destination.descriptor = STDOUT_FILENO;
        return true;
    }
    struct stat status;
    if (stat(output.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            error = "is a folder, not a file";
            return false;
        }
        if (!S_ISREG(status.st_mode)) {
            // A pipe, a terminal or a device (/dev/stdout): written as a stream, never replaced.
            destination.descriptor = open(output.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (destination.descriptor < 0) error = std::strerror(errno);
            return destination.descriptor >= 0;
        }
        const std::unique_ptr<char, decltype(&std::free)> real(realpath(output.c_str(), nullptr), std::free);
        destination.path = real ? real.get() : output;
    } else if (errno == ENOENT) {
        destination.path = followLinks(output);  // a new file, or one a dangling link names
    } else {
        error = std::strerror(errno);
        return false;
    }
    const std::string folder = outputFolder(destination.path);
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        error = "there is no folder " + folder;
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool writeGrayPngTo(const PngDestination &destination, const std::uint8_t *pixels, std::int32_t width,
                    std::int32_t height, std::string &error) {
    if (destination.descriptor < 0) return writeGrayPng(destination.path, pixels, width, height, error);
    Bytes png;
    if (!encodeGrayPng(pixels, width, height, png, error)) return false;
    if (!writeBytes(destination.descriptor, png)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}
