// The buffered scanner against the C library: the same bytes, the same calls (chosen by
// the fuzzer), and after every call the same result, the same value bit for bit and the
// same position. The buffer is made small, so that refills fall inside numbers; or the
// scanner reads the bytes as a text held in memory, as lines and fields handed over by
// other readers are scanned (seeks past its end are not made then).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzInput.h"
#include "grids/input/Stream.h"
#include "grids/input/TextInput.h"

namespace {

// Set STREAM_ENGINES_TRACE to see every call of a replayed input.
const bool gTrace = std::getenv("STREAM_ENGINES_TRACE") != nullptr;

void print(const char *label, const void *bytes, std::size_t size) {
    std::fprintf(stderr, " %s", label);
    for (std::size_t i = 0; i < size; ++i) std::fprintf(stderr, " %02x", static_cast<const unsigned char *>(bytes)[i]);
}

template <typename T>
void same(const T &expected, const T &actual, const char *what, int step) {
    const bool differ = std::memcmp(&expected, &actual, sizeof(T)) != 0;
    if (!differ && !gTrace) return;
    std::fprintf(stderr, "call %d, %s:", step, what);
    print("stdio", &expected, sizeof(T));
    print("buffered", &actual, sizeof(T));
    std::fprintf(stderr, "\n");
    if (differ) std::abort();
}

// One typed scan on both sides: the same result, and the same value.
template <typename T>
void compareScan(Stream &oracle, TextInput &input, Scan (Stream::*scan)(T &), int (TextInput::*buffered)(T &),
                 const char *name, int step) {
    T a{}, b{};
    same((oracle.*scan)(a), scanOf((input.*buffered)(b)), name, step);
    same(a, b, name, step);
}

// A file of its own for each engine: two descriptors, two offsets.
FILE *openCopy(int memory) {
    const std::string path = "/proc/self/fd/" + std::to_string(memory);
    return std::fopen(path.c_str(), "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t capacity = TextInput::kMinimumCapacity + provider.ConsumeIntegralInRange<std::size_t>(0, 200);
    const bool inMemory = provider.ConsumeBool();
    const std::string calls = provider.ConsumeRandomLengthString(64);
    const std::string text = provider.ConsumeRemainingBytesAsString();

    static const int memory = memfd_create("stream-engines", 0);
    if (memory < 0 || ftruncate(memory, 0) != 0) std::abort();
    if (pwrite(memory, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) std::abort();
    Stream oracle(openCopy(memory), Stream::Engine::stdio);
    FILE *file = openCopy(memory);
    TextInput input = inMemory ? TextInput(std::string_view(text)) : TextInput(fileno(file), capacity);
    if (!oracle || file == nullptr || !input) std::abort();

    if (gTrace) std::fprintf(stderr, "%zu bytes, %s\n", text.size(), inMemory ? "in memory" : "buffered");
    FuzzedDataProvider script(reinterpret_cast<const std::uint8_t *>(calls.data()), calls.size());
    // After pushing back a character other than the one read, glibc's seek relative to
    // the current position lands past it by what its buffer held (58 in a file of 50
    // bytes): readers never make that call, and it is left out until a seek that is not
    // relative puts the stream back in order.
    bool foreignPushBack = false;
    for (int step = 0; script.remaining_bytes() > 0; ++step) {
        const int call = script.ConsumeIntegralInRange<int>(0, 24);
        const int width = script.ConsumeIntegralInRange<int>(1, 12);
        const auto count = static_cast<std::uint64_t>(script.ConsumeIntegralInRange<int>(1, 40));
        if (gTrace)
            std::fprintf(stderr, "call %d: %d (width %d, count %d)\n", step, call, width, static_cast<int>(count));
        switch (call) {
        case 0:
            same(oracle.getChar(), input.getChar(), "getChar", step);
            break;
        case 1: {
            // A character read and pushed back, as it was or lower-cased as a reader does.
            const int c = oracle.getChar();
            same(c, input.getChar(), "getChar before ungetChar", step);
            const int back = width % 2 == 0 && c >= 'A' && c <= 'Z' ? c + 32 : c;
            same(oracle.ungetChar(back), input.ungetChar(back), "ungetChar", step);
            foreignPushBack = foreignPushBack || back != c;
            break;
        }
        case 2: {
            char a[16] = {}, b[16] = {};
            same(oracle.read(a, static_cast<std::size_t>(width)), input.read(b, static_cast<std::size_t>(width)),
                 "read", step);
            same(a, b, "read bytes", step);
            break;
        }
        case 3: {
            const auto offset = static_cast<std::int64_t>(count * static_cast<std::uint64_t>(width) % 600);
            if (inMemory && offset > static_cast<std::int64_t>(text.size())) break;
            same(oracle.seek(offset, SEEK_SET), input.seek(offset, SEEK_SET), "seek SEEK_SET", step);
            foreignPushBack = false;
            break;
        }
        case 4:
            if (!foreignPushBack && !inMemory) {
                same(oracle.seek(width, SEEK_CUR), input.seek(width, SEEK_CUR), "seek SEEK_CUR", step);
            }
            break;
        case 5: {
            if (inMemory) break;
            const bool moved = oracle.seek(-width, SEEK_END);
            same(moved, input.seek(-width, SEEK_END), "seek SEEK_END", step);
            foreignPushBack = foreignPushBack && !moved;
            break;
        }
        case 6:
            oracle.rewind();
            input.rewind();
            foreignPushBack = false;
            break;
        case 7:
            compareScan(oracle, input, &Stream::scanLong, &TextInput::scanLong, "scanLong", step);
            break;
        case 8:
            compareScan(oracle, input, &Stream::scanUnsignedLong, &TextInput::scanUnsignedLong, "scanUnsignedLong",
                        step);
            break;
        case 9:
            compareScan(oracle, input, &Stream::scanShort, &TextInput::scanShort, "scanShort", step);
            break;
        case 10:
            compareScan(oracle, input, &Stream::scanFloat, &TextInput::scanFloat, "scanFloat", step);
            break;
        case 11:
            compareScan(oracle, input, &Stream::scanDouble, &TextInput::scanDouble, "scanDouble", step);
            break;
        case 12:
            same(oracle.skipFloat(), scanOf(input.skipFloat()), "skipFloat", step);
            break;
        case 13: {
            char a[16] = {}, b[16] = {};
            same(oracle.scanToken(a, width), scanOf(input.scanToken(b, width)), "scanToken", step);
            same(a, b, "scanToken text", step);
            break;
        }
        case 14: {
            int a = 0, b = 0;
            const int w = width == 12 ? 0 : width;
            same(oracle.scanInt(a, w), scanOf(input.scanInt(b, w)), "scanInt", step);
            same(a, b, "scanInt value", step);
            break;
        }
        case 15:
            same(oracle.skipInt(width), scanOf(input.skipInt(width)), "skipInt", step);
            break;
        case 16: {
            char a[16] = {}, b[16] = {};
            same(oracle.scanChars(a, width), scanOf(input.scanChars(b, width)), "scanChars", step);
            same(a, b, "scanChars text", step);
            break;
        }
        case 17:
            same(oracle.skipChars(width), input.skipChars(width) == EOF ? Scan::end : Scan::value, "skipChars", step);
            break;
        case 18:
        case 19: {
            std::uint64_t a = 0, b = 0;
            same(oracle.skipFloats(count, a), scanOf(input.skipFloats(count, b)), "skipFloats", step);
            same(a, b, "skipFloats count", step);
            break;
        }
        case 20:
        case 21: {
            std::uint64_t a = 0, b = 0;
            const int w = width == 12 ? 0 : width;
            same(oracle.skipInts(w, count, a), scanOf(input.skipInts(w, count, b)), "skipInts", step);
            same(a, b, "skipInts count", step);
            break;
        }
        case 22: {
            // Places `width` .. `width` + `count` - 1, every (width % 5 + 1)-th kept.
            const auto stride = static_cast<std::uint64_t>(width % 5 + 1);
            float a[64] = {}, b[64] = {};
            std::uint64_t placeA = 0, placeB = 0;
            const auto from = static_cast<std::uint64_t>(width);
            same(oracle.scanFloatsEvery(from, from + count, stride, a, placeA),
                 scanOf(input.scanFloatsEvery(from, from + count, stride, b, placeB)), "scanFloatsEvery", step);
            same(placeA, placeB, "scanFloatsEvery place", step);
            same(a, b, "scanFloatsEvery values", step);
            break;
        }
        case 23: {
            const auto stride = static_cast<std::uint64_t>(width % 5 + 1);
            const int w = width % 4 == 0 ? 0 : width;
            int a[64] = {}, b[64] = {};
            std::uint64_t placeA = 0, placeB = 0;
            same(oracle.scanIntsEvery(w, 0, count, stride, a, placeA),
                 scanOf(input.scanIntsEvery(w, 0, count, stride, b, placeB)), "scanIntsEvery", step);
            same(placeA, placeB, "scanIntsEvery place", step);
            same(a, b, "scanIntsEvery values", step);
            break;
        }
        case 24: {
            char a[16] = {}, b[16] = {};
            const auto size = static_cast<std::size_t>(width + 1);
            same(oracle.readLine(a, size), input.readLine(b, size), "readLine", step);
            same(a, b, "readLine text", step);
            break;
        }
        }
        same(oracle.tell(), input.tell(), "tell", step);
    }
    std::fclose(file);
    return 0;
}
