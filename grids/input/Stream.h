// The one input type of every reader.
//
// Each typed scan is one formatted conversion: it takes exactly the characters that the C
// library's fscanf takes for the format named beside it, stores what fscanf stores, and
// tells what it found as a Scan (value for fscanf's 1, noValue for its 0, end for its
// EOF). After noValue the characters the conversion had already taken stay consumed.
// Readers rely on all of this.
//
// Two engines give them. The buffered one (TextInput) reads the file in large blocks and
// scans them itself; it is what readers get. The stdio one calls the C library and is kept
// as the reference the buffered one is tested against; tests choose it with
// setDefaultEngine. Both read numbers as the C locale has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "grids/input/Scan.h"
#include "grids/input/TextInput.h"

class Stream {
public:
    enum class Engine { buffered, stdio };

    // Adopts `file` (which may be null for a stream that failed to open) and closes it on
    // destruction. The file must not have been read through stdio: the buffered engine
    // reads its descriptor from the descriptor's offset. A file without a descriptor, or
    // no memory for the buffer, gives the stdio engine.
    explicit Stream(FILE *file) noexcept : Stream(file, defaultEngine()) {}
    Stream(FILE *file, Engine engine) noexcept;
    ~Stream();
    Stream(Stream &&other) noexcept;
    Stream &operator=(Stream &&other) noexcept;

    // The engine of streams made without naming one; the buffered one unless changed.
    static Engine defaultEngine();
    static void setDefaultEngine(Engine engine);
    Engine engine() const { return input_ ? Engine::buffered : Engine::stdio; }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Opens `path` for reading; test the result with operator bool. Only a regular file
    // opens (a FIFO, a device or a folder does not, and nothing waits on them); errno says
    // why not (EISDIR for a folder, EINVAL for anything else that is no regular file).
    static Stream open(const char *path);
    // A stream over `descriptor`, which it takes over (and closes at once when it is no
    // regular file, as open refuses one).
    static Stream adopt(int descriptor);
    // A stream over `descriptor`, which keepRegularFile has just let through (or -1, for a
    // stream that failed to open), taken over without asking the kernel again: `size`, the
    // size it found, says that the file was just opened (its offset is 0); -1 asks.
    static Stream ofRegularFile(int descriptor, std::int64_t size = -1);
    // A stream over a copy of `text`, always read by the buffered scanner: a line or a field
    // that another reader handed over, read by the same rules. Its end is the end of input.
    static Stream ofText(std::string_view text);
    // Makes `text` the whole input of a stream made by ofText, reusing its buffer. False
    // when memory runs out.
    bool replaceText(std::string_view text) { return input_.assign(text); }

    explicit operator bool() const { return file_ != nullptr || static_cast<bool>(input_); }

    // A stream that did not open reads as an empty file.
    int getChar() { return input_ ? input_.getChar() : file_ != nullptr ? std::getc(file_) : EOF; }
    // Pushes `c` back (one character is guaranteed); EOF is ignored.
    int ungetChar(int c) { return input_ ? input_.ungetChar(c) : file_ != nullptr ? std::ungetc(c, file_) : EOF; }
    std::size_t read(void *buffer, std::size_t size) {
        return input_ ? input_.read(buffer, size) : file_ != nullptr ? std::fread(buffer, 1, size, file_) : 0;
    }
    // One line as fgets(buffer, size, file) reads it: up to and including the next line
    // feed, at most size - 1 characters, then a zero byte. Returns how many characters were
    // read (a zero byte inside the line counts as one); 0 at the end of input.
    std::size_t readLine(char *buffer, std::size_t size);
    // Reads up to `size` bytes at `offset` from the file's start, without moving the stream
    // or touching its buffer: one system call for a row of a binary grid, where a seek and
    // a read through stdio cost three. Returns the bytes read (0 on a stream that cannot
    // seek).
    std::size_t readAt(void *buffer, std::size_t size, std::int64_t offset);
    // The file's size in bytes as it is now; -1 when it cannot be known.
    std::int64_t size() const;
    // True on success. Seeking before the start fails; seeking past the end does not.
    bool seek(std::int64_t offset, int whence);
    std::int64_t tell();
    // Back to the first byte, clearing the end-of-input state.
    void rewind();

    Scan scanLong(long &value);                   // "%ld"
    Scan scanUnsignedLong(unsigned long &value);  // "%lu"
    Scan scanShort(short &value);                 // "%hi"
    Scan scanFloat(float &value);                 // "%f"
    Scan scanDouble(double &value);               // "%lf"
    // "%*f": value when a number was passed over (fscanf itself counts none).
    Scan skipFloat();
    // "%Ns" with N = width (1 to 99): up to `width` non-blank characters after skipping
    // white space; `buffer` must hold width + 1 bytes.
    Scan scanToken(char *buffer, int width);
    // "%d", or "%Nd" with N = width (1 to 99) when width is not 0.
    Scan scanInt(int &value, int width = 0);
    // "%*Nd", or "%*d" when width is 0: value when an integer was passed over, as for
    // skipFloat.
    Scan skipInt(int width);
    // "%Nc": the next `count` characters (1 to 999) as they stand, white space and line
    // ends included, with no terminator added. Fewer at the end of input are still a
    // value; none is the end.
    Scan scanChars(char *buffer, int count);
    // "%*Nc": passes over `count` characters (1 to 999); value when any were there.
    Scan skipChars(int count);

    // skipFloat `count` times, or until one of them finds noValue or the end, which is
    // returned; value when all passed over a number. `skipped` is told how many did.
    Scan skipFloats(std::uint64_t count, std::uint64_t &skipped);
    // skipInt(width) likewise; a width of 0 takes integers of any length.
    Scan skipInts(int width, std::uint64_t count, std::uint64_t &skipped);

    // Reads the places `from` .. `to` - 1 of a run of numbers: those that are multiples of
    // `stride` as scanFloat would, into kept[place / stride], the others as skipFloat
    // would. Stops at the first read that finds noValue or the end and returns that, with
    // `place` telling where; value when all were read (`place` is then `to`).
    Scan scanFloatsEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, float *kept, std::uint64_t &place);
    // The same with scanInt(width) and skipInt(width) (any length for 0).
    Scan scanIntsEvery(int width, std::uint64_t from, std::uint64_t to, std::uint64_t stride, int *kept,
                       std::uint64_t &place);

private:
    int descriptor() const { return file_ != nullptr ? fileno(file_) : descriptor_; }

    FILE *file_;           // the stdio engine's, or one handed in; null for a text in memory
    int descriptor_ = -1;  // the file the buffered engine reads where no FILE holds it
    TextInput input_;      // empty for the stdio engine
};
