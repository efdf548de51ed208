// Why a reader gave a file up, noted for the tools beside the library's plain answers
// (platform/Refusal.h). The two chains say which reader they ask, an Attempt at a time; a
// reader says when it knows the file for its own, and what stopped it where it can tell.
// An attempt whose reader knew the file, failed and said nothing more leaves its format's
// own cause.
#pragma once

#include <cstdint>
#include <string>

#include "grids/input/Stream.h"
#include "platform/Refusal.h"

namespace refusal {

// One reader's turn at a file, for the object's life.
class Attempt {
public:
    // `cause`: what to say of a file the reader knew and could not read.
    Attempt(const char *reader, const char *cause);
    ~Attempt();
    Attempt(const Attempt &) = delete;
    Attempt &operator=(const Attempt &) = delete;

    void succeeded() { succeeded_ = true; }

private:
    friend void recognised();
    friend void refuse(int closeness, const std::string &cause);
    const char *reader_;
    const char *cause_;
    Attempt *outer_;
    bool recognised_ = false;
    bool explained_ = false;
    bool succeeded_ = false;
};

// Work done at no reader's turn while it lives: what a reader says then is not kept.
class Aside {
public:
    Aside();
    ~Aside();
    Aside(const Aside &) = delete;
    Aside &operator=(const Aside &) = delete;

private:
    Attempt *turn_;
};

// The reader at its turn knows the file for its own: its magic, header or companion.
void recognised();
// What stopped the reader at its turn; `closeness` as RefusalNote takes it.
void refuse(int closeness, const std::string &cause);
// "the file holds N of the M bytes its header describes", for a file shorter than `needed`.
std::string shortFile(std::int64_t holds, std::uint64_t needed);

// A chain's start on a file, and its end when no reader took the file at `path`: a reason
// is left in any case ("the file is empty", "no reader recognises its content").
void start();
void giveUp(Stream &stream, const char *path);
// The chain could not open `path`.
void cannotOpen(const char *path);

}  // namespace refusal
