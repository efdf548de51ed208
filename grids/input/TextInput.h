// Buffered reading of a file descriptor with the C library's formatted input rules.
//
// Every typed scan takes the same characters, returns the same result and delivers the
// same value, bit for bit, as the fscanf conversion named beside it in Stream.h (read in
// the C locale), whatever the bytes; so does every other call as the stdio call of the
// same name. The file is read in large blocks into one fixed buffer, so memory does not
// grow with the file. Numbers that are passed over are recognised by their syntax and
// never converted, many at a time where the text is plain numbers between white
// space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "grids/base/Buffer.h"

class TextInput {
public:
    // An empty input, which reads nothing.
    TextInput() noexcept = default;
    // Reads `descriptor` from its current offset; does not own it. Test the result with
    // operator bool: false for a negative descriptor or when the buffer could not be
    // allocated. The buffer holds `capacity` bytes, or what is left of a smaller regular
    // file (at least kMinimumCapacity); tests make it small so that refills fall inside
    // numbers.
    explicit TextInput(int descriptor, std::size_t capacity = kCapacity);
    // A regular file of `size` bytes, just opened, read from its start: as above, without
    // asking the kernel for the offset and size it knows.
    struct OpenedFile {
        std::int64_t size;
    };
    TextInput(int descriptor, OpenedFile file, std::size_t capacity = kCapacity);
    // Reads a copy of `text` instead of a file, by the same rules: a line that another
    // reader handed over, or a field already taken from the file. Its end is the end of
    // input.
    explicit TextInput(std::string_view text);
    ~TextInput();
    TextInput(TextInput &&other) noexcept;
    TextInput &operator=(TextInput &&other) noexcept;
    TextInput(const TextInput &) = delete;
    TextInput &operator=(const TextInput &) = delete;

    explicit operator bool() const { return storage_ != nullptr; }

    // Makes `text` the whole input, as the constructor above does, reusing the buffer
    // when it is large enough. False when memory runs out (the input is then empty).
    bool assign(std::string_view text);

    int getChar() { return pos_ < end_ ? *pos_++ : underflow(); }
    int ungetChar(int c);
    std::size_t read(void *buffer, std::size_t size);
    std::size_t readLine(char *buffer, std::size_t size);
    bool seek(std::int64_t offset, int whence);
    std::int64_t tell() const;
    void rewind();  // seek(0, SEEK_SET)

    int scanLong(long &value);
    int scanUnsignedLong(unsigned long &value);
    int scanShort(short &value);
    int scanFloat(float &value);
    int scanDouble(double &value);
    int skipFloat();
    int scanToken(char *buffer, int width);
    int scanInt(int &value, int width);
    int skipInt(int width);
    int scanChars(char *buffer, int count);
    int skipChars(int count);
    int skipFloats(std::uint64_t count, std::uint64_t &skipped);
    int skipInts(int width, std::uint64_t count, std::uint64_t &skipped);
    int scanFloatsEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, float *kept, std::uint64_t &place);
    int scanIntsEvery(int width, std::uint64_t from, std::uint64_t to, std::uint64_t stride, int *kept,
                      std::uint64_t &place);

    // The buffer's size: reads grow from 64 KiB to this.
    static constexpr std::size_t kCapacity = std::size_t{1} << 18;
    static constexpr std::size_t kMinimumCapacity = 64;

private:
    struct Integer;
    // The buffer for reading from `start`, a file offset (-1 when the descriptor cannot
    // seek), where a regular file of `size` bytes (-1 when unknown) ends.
    void allocate(std::int64_t start, std::int64_t size);
    template <typename Sink>
    int scanReal(Sink &sink);
    int scanInteger(int base, int width, Integer &number);
    int skipWhite();
    int underflow();
    // Makes `wanted` bytes (at most 4 KiB) readable at pos_ in the main buffer, reading
    // more as needed; false when the input ends first, or while a pushed-back character
    // is pending.
    bool fill(std::size_t wanted) {
        return (static_cast<std::size_t>(end_ - pos_) >= wanted && !backup_) || fillMore(wanted);
    }
    bool fillMore(std::size_t wanted);
    // Reads once into the main buffer after its `kept` bytes; false at the end of input.
    bool readMore();
    void leaveBackup();
    static Integer plainInteger(const unsigned char *text, const unsigned char *end);
    template <typename Runs, typename Single>
    int scanEvery(std::uint64_t from, std::uint64_t to, std::uint64_t stride, std::uint64_t &place, Runs runs,
                  Single single);
    template <typename Runs, typename Single>
    int skipMany(std::uint64_t count, std::uint64_t &skipped, Runs runs, Single single);
    struct Token;
    // The next token when it lies whole in the next 32 buffered bytes with white space (or
    // the end of a text in memory) after it.
    bool plainToken(Token &token);
    bool fastFloat(float &value);
    bool fastInteger(int width, Integer &number);

    int descriptor_ = -1;  // -1 for a text held in memory
    // kHeadroom bytes for a pushed-back character, the buffer, and 32 more (blanks after a
    // text in memory).
    HeapArray<unsigned char> storage_;
    unsigned char *data_ = nullptr;     // storage_ + kHeadroom
    unsigned char *begin_ = nullptr;    // the buffered bytes are begin_ .. mainEnd_
    unsigned char *pos_ = nullptr;      // next byte to read: in the buffer, or in the headroom
    unsigned char *end_ = nullptr;      // end of what pos_ may read
    unsigned char *mainPos_ = nullptr;  // the buffer's read position while a pushed-back character is read
    unsigned char *mainEnd_ = nullptr;
    bool backup_ = false;  // pos_ reads a character pushed back that differs from the buffer's
    bool atEnd_ = false;   // the last read found the end (sticky until a seek or push-back)
    bool seekable_ = false;
    std::size_t capacity_ = 0;
    std::int64_t endOffset_ = 0;  // file offset of mainEnd_
    std::size_t nextRead_ = 0;
};
