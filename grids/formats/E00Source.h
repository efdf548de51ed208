// e00compr's reader over a stream that is already open. The library asks for source lines
// through callbacks, so the file is opened once, as a regular file, every byte comes
// through the stream, and no path ever reaches the library's messages. Its error state is
// per thread; the handler that keeps its errors off standard error is installed on every
// open.
#pragma once

#include "grids/input/Stream.h"

struct _E00ReadInfo;

class E00Source {
public:
    // Reads `stream` from its position (the file's first byte); the stream must outlive
    // the source.
    explicit E00Source(Stream &stream);
    ~E00Source();
    E00Source(const E00Source &) = delete;
    E00Source &operator=(const E00Source &) = delete;

    // False when the stream holds no E00 file, plain or compressed.
    explicit operator bool() const { return reader_ != nullptr; }

    // The next line of the uncompressed text, without its line end; it stays valid until
    // the next call. Null at the end, or after the library met damage.
    const char *nextLine();

private:
    static const char *readSourceLine(void *context);
    static void rewindSource(void *context);
    void close();

    Stream &stream_;
    _E00ReadInfo *reader_ = nullptr;
    bool ended_ = false;
    bool endedBeforeRewind_ = false;
    char line_[256];  // E00_READ_BUF_SIZE, the library's own line length
};
