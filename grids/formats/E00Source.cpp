#include "grids/formats/E00Source.h"

#include "e00compr.h"

static_assert(E00_READ_BUF_SIZE == 256, "the source line buffer is as long as the library's own");

namespace {

// The library's errors are its business: a library must not print them.
void dropError(CPLErr, int, const char *) {}

}  // namespace

E00Source::E00Source(Stream &stream) : stream_(stream) {
    CPLSetErrorHandler(dropError);
    reader_ = E00ReadCallbackOpen(this, readSourceLine, rewindSource);
    // The library looks for the first line that is not blank and rewinds. When the file
    // ended first, nothing after the first line can start a section: declined now, instead
    // of read a second time.
    if (reader_ != nullptr && endedBeforeRewind_) close();
}

E00Source::~E00Source() { close(); }

void E00Source::close() {
    E00ReadClose(reader_);
    reader_ = nullptr;
}

const char *E00Source::nextLine() { return E00ReadNextLine(reader_); }

// One source line as fgets(line, 256, file) gives it, which is how the library reads a
// file it opens itself: up to and including the line feed, at most 255 characters; null
// at the end of input.
const char *E00Source::readSourceLine(void *context) {
    auto &source = *static_cast<E00Source *>(context);
    if (source.stream_.readLine(source.line_, sizeof source.line_) == 0) {
        source.ended_ = true;
        return nullptr;
    }
    return source.line_;
}

void E00Source::rewindSource(void *context) {
    auto &source = *static_cast<E00Source *>(context);
    source.endedBeforeRewind_ = source.ended_;
    source.ended_ = false;
    source.stream_.rewind();
}
