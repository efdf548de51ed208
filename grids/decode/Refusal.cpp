/*
 * Keeps, for each thread, a stack of reader turns linked through outer_, with current at its top.
 * What a reader reports goes to the top turn, and is dropped when there is none; a turn that ends
 * without success adds its general cause only if the reader knew the file and gave no cause
 * itself. Attempts and Asides must end in the reverse order of their start, as scoped objects do,
 * or current would point at a turn that is gone.
 */
#include "grids/decode/Refusal.h"

#include <cerrno>
#include <cstring>

#include "grids/input/FileStatus.h"
#include "grids/input/Files.h"

namespace refusal {

namespace {

thread_local Attempt *current = nullptr;

}  // namespace

Attempt::Attempt(const char *reader, const char *cause) : reader_(reader), cause_(cause), outer_(current) {
    current = this;
}

Attempt::~Attempt() {
    current = outer_;
    if (!succeeded_ && recognised_ && !explained_) RefusalNote(kRefusalRecognised, reader_, cause_);
}

Aside::Aside() : turn_(current) { current = nullptr; }

Aside::~Aside() { current = turn_; }

void recognised() {
    if (current != nullptr) current->recognised_ = true;
}

void refuse(int closeness, const std::string &cause) {
    if (current == nullptr) return;
    current->explained_ = true;
    RefusalNote(closeness, current->reader_, cause.c_str());
}

// A negative size is reported as 0.
std::string shortFile(std::int64_t holds, std::uint64_t needed) {
    return "the file holds " + std::to_string(holds < 0 ? 0 : holds) + " of the " + std::to_string(needed) +
           " bytes its header describes";
}

void start() { RefusalClear(); }

void giveUp(Stream &stream, const char *path) {
    // Only whether a reason is already there matters, not its text, so a few bytes are enough.
    char kept[8];
    if (RefusalCopyReason(kept, sizeof kept)) return;
    RefusalNote(kRefusalNamed, "not a grid",
                stream.size() == 0        ? "the file is empty"
                : isCompanionHeader(path) ? "a header, read with the grid beside it"
                                          : "no reader recognises its content");
}

void cannotOpen(const char *path) {
    // errno as the stream's opening left it.
    const int error = errno;
    const char *why = path == nullptr ? "not a file path or file:// URI"
                      : error != 0    ? whyNotOpened(error)
                                      : "it cannot be read";
    RefusalNote(kRefusalNamed, "cannot open", why);
}

}  // namespace refusal
