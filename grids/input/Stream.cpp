#include "grids/input/Stream.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <utility>

#include "grids/input/FileStatus.h"

namespace {

std::atomic<Stream::Engine> gDefaultEngine{Stream::Engine::buffered};

// The C library converts numbers in the calling thread's locale, which a host may have
// set to one with a decimal comma. For one conversion the calling thread is given the C
// locale, and its own is put back at once; no other thread sees a change.
class CLocaleScope {
public:
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    static locale_t cLocale() {
        // Made once; a null locale (none could be made) leaves the thread's as it is.
        static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return locale;
    }
    locale_t previous_;
};

// fscanf in the C locale.
template <typename... Targets>
int scanC(FILE *file, const char *format, Targets... targets) {
    if (file == nullptr) return EOF;
    const CLocaleScope scope;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    return std::fscanf(file, format, targets...);
#pragma GCC diagnostic pop
}

// One conversion whose width is known only at run time: `pattern` holds a %d for it.
template <typename... Targets>
int scanWithWidth(FILE *file, const char *pattern, int width, Targets... targets) {
    char format[16];
    std::snprintf(format, sizeof format, pattern, width);
    return scanC(file, format, targets...);
}

// A number passed over by the C library: `format` ("%*f%n", say) ends in %n, which is
// reached only when a number was passed over (fscanf counts no assignment for it).
Scan skipC(FILE *file, const char *format) {
    int consumed = -1;
    const int result = scanC(file, format, &consumed);
    if (result == EOF) return Scan::end;
    return consumed >= 0 ? Scan::value : Scan::noValue;
}

}  // namespace

Stream::Engine Stream::defaultEngine() { return gDefaultEngine.load(std::memory_order_relaxed); }

void Stream::setDefaultEngine(Engine engine) { gDefaultEngine.store(engine, std::memory_order_relaxed); }

Stream::Stream(FILE *file, Engine engine) noexcept : file_(file) {
    if (file != nullptr && engine == Engine::buffered) input_ = TextInput(fileno(file));
}

Stream::~Stream() {
    if (file_ != nullptr) std::fclose(file_);
    if (descriptor_ >= 0) close(descriptor_);
}

Stream::Stream(Stream &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      input_(std::move(other.input_)) {}

Stream &Stream::operator=(Stream &&other) noexcept {
    if (this != &other) {
        if (file_ != nullptr) std::fclose(file_);
        if (descriptor_ >= 0) close(descriptor_);
        file_ = std::exchange(other.file_, nullptr);
        descriptor_ = std::exchange(other.descriptor_, -1);
        input_ = std::move(other.input_);
    }
    return *this;
}

Stream Stream::open(const char *path) {
    // Only regular files hold grids. Opening a FIFO would wait for a writer and reading a
    // terminal for input, so the file is opened without waiting and anything else is
    // refused before a byte is read.
    std::int64_t size = -1;
    const int descriptor = openRegularFile(path, &size);
    return ofRegularFile(descriptor, size);
}

Stream Stream::adopt(int descriptor) { return ofRegularFile(keepRegularFile(descriptor)); }

Stream Stream::ofRegularFile(int descriptor, std::int64_t size) {
    if (descriptor < 0) return Stream(nullptr);
    if (defaultEngine() == Engine::buffered) {
        // The buffered engine reads the descriptor itself: no FILE is needed.
        Stream stream(nullptr);
        stream.input_ = size >= 0 ? TextInput(descriptor, TextInput::OpenedFile{size}) : TextInput(descriptor);
        if (stream.input_) {
            stream.descriptor_ = descriptor;
            return stream;
        }
    }
    FILE *file = fdopen(descriptor, "r");
    if (file == nullptr) close(descriptor);
    return Stream(file, Engine::stdio);
}

Stream Stream::ofText(std::string_view text) {
    Stream stream(nullptr);
    stream.input_ = TextInput(text);
    return stream;
}

bool Stream::seek(std::int64_t offset, int whence) {
    if (input_) return input_.seek(offset, whence);
    return file_ != nullptr && fseeko(file_, static_cast<off_t>(offset), whence) == 0;
}

std::size_t Stream::readLine(char *buffer, std::size_t size) {
    if (input_) return input_.readLine(buffer, size);
    if (size == 0) return 0;
    std::size_t length = 0;
    for (int c; length + 1 < size && (c = getChar()) != EOF;) {
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buffer[length] = '\0';
    return length;
}

std::int64_t Stream::size() const {
    struct stat status;
    if (descriptor() < 0 || statusOf(descriptor(), status) != 0) return -1;
    return status.st_size;
}

std::int64_t Stream::tell() { return input_ ? input_.tell() : file_ != nullptr ? ftello(file_) : -1; }

std::size_t Stream::readAt(void *buffer, std::size_t size, std::int64_t offset) {
    const int descriptor = this->descriptor();
    if (descriptor < 0) return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(descriptor, static_cast<char *>(buffer) + done, size - done,
                                  static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    return done;
}

void Stream::rewind() {
    if (input_) {
        input_.rewind();
    } else {
        seek(0, SEEK_SET);
    }
}

Scan Stream::scanLong(long &value) { return scanOf(input_ ? input_.scanLong(value) : scanC(file_, "%ld", &value)); }

Scan Stream::scanUnsignedLong(unsigned long &value) {
    return scanOf(input_ ? input_.scanUnsignedLong(value) : scanC(file_, "%lu", &value));
}

Scan Stream::scanShort(short &value) { return scanOf(input_ ? input_.scanShort(value) : scanC(file_, "%hi", &value)); }

Scan Stream::scanFloat(float &value) { return scanOf(input_ ? input_.scanFloat(value) : scanC(file_, "%f", &value)); }

Scan Stream::scanDouble(double &value) {
    return scanOf(input_ ? input_.scanDouble(value) : scanC(file_, "%lf", &value));
}

Scan Stream::skipFloat() {
    if (input_) return scanOf(input_.skipFloat());
    return skipC(file_, "%*f%n");
}

Scan Stream::scanToken(char *buffer, int width) {
    assert(width >= 1 && width <= 99);
    if (input_) return scanOf(input_.scanToken(buffer, width));
    return scanOf(scanWithWidth(file_, "%%%ds", width, buffer));
}

Scan Stream::scanInt(int &value, int width) {
    assert(width >= 0 && width <= 99);
    if (input_) return scanOf(input_.scanInt(value, width));
    if (width == 0) return scanOf(scanC(file_, "%d", &value));
    return scanOf(scanWithWidth(file_, "%%%dd", width, &value));
}

Scan Stream::skipInt(int width) {
    assert(width >= 0 && width <= 99);
    if (input_) return scanOf(input_.skipInt(width));
    if (width == 0) return skipC(file_, "%*d%n");
    char format[16];
    std::snprintf(format, sizeof format, "%%*%dd%%n", width);
    return skipC(file_, format);
}

Scan Stream::scanChars(char *buffer, int count) {
    assert(count >= 1 && count <= 999);
    if (input_) return scanOf(input_.scanChars(buffer, count));
    return scanOf(scanWithWidth(file_, "%%%dc", count, buffer));
}

Scan Stream::skipChars(int count) {
    assert(count >= 1 && count <= 999);
    // Nothing is assigned: the C library's 0 means that characters were passed over.
    const int result = input_ ? input_.skipChars(count) : scanWithWidth(file_, "%%*%dc", count);
    return result == EOF ? Scan::end : Scan::value;
}

Scan Stream::skipFloats(std::uint64_t count, std::uint64_t &skipped) {
    if (input_) return scanOf(input_.skipFloats(count, skipped));
    for (skipped = 0; skipped < count; ++skipped) {
        const Scan result = skipFloat();
        if (result != Scan::value) return result;
    }
    return Scan::value;
}

Scan Stream::skipInts(int width, std::uint64_t count, std::uint64_t &skipped) {
    assert(width >= 0 && width <= 99);
    if (input_) return scanOf(input_.skipInts(width, count, skipped));
    for (skipped = 0; skipped < count; ++skipped) {
        const Scan result = skipInt(width);
        if (result != Scan::value) return result;
    }
    return Scan::value;
}

Scan Stream::scanFloatsEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, float *kept,
                             std::uint64_t &place) {
    if (input_) return scanOf(input_.scanFloatsEvery(from, to, stride, kept, place));
    for (place = from; place < to; ++place) {
        const Scan result = place % stride == 0 ? scanFloat(kept[place / stride]) : skipFloat();
        if (result != Scan::value) return result;
    }
    return Scan::value;
}

Scan Stream::scanIntsEvery(int width, std::uint64_t from, std::uint64_t to, std::uint64_t stride, int *kept,
                           std::uint64_t &place) {
    assert(width >= 0 && width <= 99);
    if (input_) return scanOf(input_.scanIntsEvery(width, from, to, stride, kept, place));
    for (place = from; place < to; ++place) {
        const Scan result = place % stride == 0 ? scanInt(kept[place / stride], width) : skipInt(width);
        if (result != Scan::value) return result;
    }
    return Scan::value;
}
