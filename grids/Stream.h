// The one input type of every reader.
//
// Each typed scan is one formatted conversion and returns exactly what the C library's
// fscanf returns for the format named beside it: the number of items assigned (0 on a
// matching failure, in which case the characters the conversion had already taken stay
// consumed), or EOF when the input ends, or a read error happens, before the first
// conversion. Readers rely on those results.
//
// Two engines give them. The buffered one (TextInput) reads the file in large blocks and
// scans them itself; it is what readers get. The stdio one calls the C library and is kept
// as the reference the buffered one is tested against; tests choose it with
// setDefaultEngine. Both read numbers as the C locale has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "grids/TextInput.h"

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
    // opens (a FIFO, a device or a folder does not, and nothing waits on them).
    static Stream open(const char *path);

    explicit operator bool() const { return file_ != nullptr; }

    int getChar() { return input_ ? input_.getChar() : std::getc(file_); }
    // Pushes `c` back (one character is guaranteed); EOF is ignored.
    int ungetChar(int c) { return input_ ? input_.ungetChar(c) : std::ungetc(c, file_); }
    std::size_t read(void *buffer, std::size_t size) {
        return input_ ? input_.read(buffer, size) : std::fread(buffer, 1, size, file_);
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

    int scanLong(long &value);                   // "%ld"
    int scanUnsignedLong(unsigned long &value);  // "%lu"
    int scanShort(short &value);                 // "%hi"
    int scanFloat(float &value);                 // "%f"
    int scanDouble(double &value);               // "%lf"
    // "%*f", except that a number passed over counts as one item: 1 then, 0 when the
    // text there is no number (what the failed conversion took stays consumed), EOF at
    // the end of input. fscanf itself returns 0 for both of the first two.
    int skipFloat();
    // "%Ns" with N = width (1 to 99): up to `width` non-blank characters after skipping
    // white space; `buffer` must hold width + 1 bytes.
    int scanToken(char *buffer, int width);
    // "%d", or "%Nd" with N = width (1 to 99) when width is not 0.
    int scanInt(int &value, int width = 0);
    // "%*Nd", except that an integer passed over counts as one item, as for skipFloat.
    int skipInt(int width);
    // "%Nc": the next `count` characters (1 to 999) as they stand, white space and line
    // ends included, with no terminator added. Fewer at the end of input still count as
    // one item; none gives EOF.
    int scanChars(char *buffer, int count);
    // "%*Nc": passes over `count` characters (1 to 999); 0, or EOF when none was left.
    int skipChars(int count);

    // skipFloat `count` times, or until one of them gives 0 or EOF, which is returned;
    // 1 when all passed over a number. `skipped` is told how many did.
    int skipFloats(std::uint64_t count, std::uint64_t &skipped);
    // skipInt(width) likewise; a width of 0 takes integers of any length.
    int skipInts(int width, std::uint64_t count, std::uint64_t &skipped);

    // Reads the places `from` .. `to` - 1 of a run of numbers: those that are multiples of
    // `stride` as scanFloat would, into kept[place / stride], the others as skipFloat
    // would. Stops at the first read that gives 0 or EOF and returns that, with `place`
    // telling where; 1 when all were read (`place` is then `to`).
    int scanFloatsEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, float *kept, std::uint64_t &place);
    // The same with scanInt(width) and skipInt(width) (any length for 0).
    int scanIntsEvery(int width, std::uint64_t from, std::uint64_t to, std::uint64_t stride, int *kept,
                      std::uint64_t &place);

private:
    FILE *file_;
    TextInput input_;  // empty for the stdio engine
};
