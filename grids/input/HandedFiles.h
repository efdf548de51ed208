// The files a decoder is handed instead of opening them: a process that parses grids from
// anywhere opens nothing itself. The process that starts it opens the grid and every
// companion name its readers may try, once each, by the same rules the readers follow
// unconfined (openFilesOfDecode, in Files.h), and hands the descriptors over; while a
// HandedFiles::Use lives on a thread, the readers on that thread take every file from that
// table (through Files.h) and open none.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct HandedFile {
    std::string name;     // as the readers name it: the grid's path, or a companion's
    int descriptor = -1;  // a regular file open for reading; -1 when it could not be opened
    int error = 0;        // why not, when there is no descriptor
};

class HandedFiles {
public:
    // Takes the descriptors of `files` over.
    explicit HandedFiles(std::vector<HandedFile> files) : files_(std::move(files)) {}
    ~HandedFiles();
    HandedFiles(const HandedFiles &) = delete;
    HandedFiles &operator=(const HandedFiles &) = delete;

    // A descriptor of its own for the grid `name` (the table's first file) or for the
    // companion `name` (any other: a grid may be named as its own companion, and is then
    // read through a file of its own), at its first byte; the caller closes it. -1 with
    // errno set when the table holds the name unopened (the error its opening gave), or not
    // at all (EACCES: nothing else may be read).
    int openGrid(std::string_view name) const;
    int openCompanion(std::string_view name) const;

    // The table the readers on this thread take their files from; null when they open them.
    static const HandedFiles *inUse();

    // Makes `files` the table of this thread for the object's life.
    class Use {
    public:
        explicit Use(const HandedFiles &files);
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;

    private:
        const HandedFiles *previous_;
    };

private:
    static int openIn(std::span<const HandedFile> files, std::string_view name);

    std::vector<HandedFile> files_;
};
