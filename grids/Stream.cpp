/*
 * Wraps one C stdio file: the scans, seek and tell all work at the position kept in file_, so each
 * call starts where the last one stopped. readAt alone goes past stdio to the descriptor and
 * leaves that position as it was. Apart from closing, the methods use file_ without a null check,
 * so a stream must be tested after open before anything is read from it.
 */
#include "grids/Stream.h"

#include <sys/types.h>
#include <unistd.h>
#include <cassert>
#include <cerrno>

Stream::~Stream() {
    if (file_ != nullptr) std::fclose(file_);
}

Stream &Stream::operator=(Stream &&other) noexcept {
    // Without this test a self-move would close the file and then lose the pointer.
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        file_ = other.file_;
        // Leaves one owner, so the file is not closed a second time when `other` is destroyed.
        other.file_ = nullptr;
    }
    return *this;
}

Stream Stream::open(const char *path) { return Stream(std::fopen(path, "r")); }

bool Stream::seek(std::int64_t offset, int whence) { return fseeko(file_, static_cast<off_t>(offset), whence) == 0; }

std::int64_t Stream::tell() { return ftello(file_); }

std::size_t Stream::readAt(void *buffer, std::size_t size, std::int64_t offset) {
    const int descriptor = fileno(file_);
    std::size_t done = 0;
    while (done < size) {
        // pread may deliver less than asked: for 100 bytes, after a first 60 the next call asks
        // for 40 at offset + 60.
        const ssize_t got = pread(descriptor, static_cast<char *>(buffer) + done, size - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            // End of file or a real error ends the loop, and the caller sees a short count; an
            // interrupted call is retried.
            break;
        }
    }
    return done;
}

void Stream::rewind() { fseeko(file_, 0, SEEK_SET); }

int Stream::scanLong(long &value) { return std::fscanf(file_, "%ld", &value); }

int Stream::scanUnsignedLong(unsigned long &value) { return std::fscanf(file_, "%lu", &value); }

int Stream::scanShort(short &value) { return std::fscanf(file_, "%hi", &value); }

int Stream::scanFloat(float &value) { return std::fscanf(file_, "%f", &value); }

int Stream::scanDouble(double &value) { return std::fscanf(file_, "%lf", &value); }

int Stream::skipFloat() {
    // %n is reached only when the number was converted.
    int consumed = -1;
    const int result = std::fscanf(file_, "%*f%n", &consumed);
    if (result == EOF) return EOF;
    return consumed >= 0 ? 1 : 0;
}

namespace {

// One conversion whose width is known only at run time: `pattern` holds a %d for it.
template <typename... Targets>
int scanWithWidth(FILE *file, const char *pattern, int width, Targets... targets) {
    char format[16];
    // Doubled percent signs survive as single ones: "%%*%dd%%n" with width 5 becomes "%*5d%n".
    std::snprintf(format, sizeof format, pattern, width);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return std::fscanf(file, format, targets...);
#pragma GCC diagnostic pop
}

}  // namespace

int Stream::scanToken(char *buffer, int width) {
    assert(width >= 1 && width <= 99);
    return scanWithWidth(file_, "%%%ds", width, buffer);
}

int Stream::scanInt(int &value, int width) {
    assert(width >= 0 && width <= 99);
    // A scanf field width must be above zero, so 0 can stand for no limit.
    if (width == 0) return std::fscanf(file_, "%d", &value);
    return scanWithWidth(file_, "%%%dd", width, &value);
}

int Stream::skipInt(int width) {
    assert(width >= 1 && width <= 99);
    int consumed = -1;
    // The suppressed integer is not counted in the result, so `consumed` leaving -1 is what tells
    // a match from a failure.
    const int result = scanWithWidth(file_, "%%*%dd%%n", width, &consumed);
    if (result == EOF) return EOF;
    return consumed >= 0 ? 1 : 0;
}

int Stream::scanChars(char *buffer, int count) {
    assert(count >= 1 && count <= 999);
    return scanWithWidth(file_, "%%%dc", count, buffer);
}

int Stream::skipChars(int count) {
    assert(count >= 1 && count <= 999);
    return scanWithWidth(file_, "%%*%dc", count);
}
